// `varelune --serve` for the page benches: resolves to the page's address and the child process.
import { spawn } from 'node:child_process';

export function serve(binary, env = process.env) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(binary, ['--serve'], { stdio: ['ignore', 'pipe', 'pipe'], env });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`varelune did not start:\n${output}`)), 20_000);
    const collect = (chunk) => {
      output += chunk.toString('utf8');
      const match = /Varelune is serving on (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9A-Za-z_-]+)/.exec(output);
      if (match !== null) {
        clearTimeout(timer);
        resolvePromise({ url: match[1], child });
      }
    };
    child.stdout.on('data', collect);
    child.stderr.on('data', collect);
    child.once('error', reject);
  });
}
