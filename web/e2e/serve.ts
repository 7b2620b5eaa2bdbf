// Starts `varelune --serve` on a free loopback port (or the port asked for) for the browser tests
// and stops it after.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT_LIMIT_MS } from './limits';

const READY = /Varelune is serving on (http:\/\/127\.0\.0\.1:\d+\/)#token=([0-9A-Za-z_-]+)/;
// Only a guard against a server that never comes up (one that exits is reported at once): the
// start needs under a second of CPU, mostly linking some two hundred libraries, but beside other
// test files and a CPU hog it took 10-20 s.
const START_TIMEOUT_MS = WAIT_LIMIT_MS;
const STOP_TIMEOUT_MS = 5_000;

export interface ServedApp {
  /** The page's origin with a trailing slash. */
  base: string;
  token: string;
  /** The address as printed: the page with its token in the fragment. */
  url: string;
  /** The server's process id (its helpers are its children). */
  pid: number;
  /** A page of the served files opened with the token, e.g. "kit.html". */
  page(path: string): string;
  output(): string;
  /** Sends the signal as a user's session manager would, leaving the exit to the app. */
  signal(name: NodeJS.Signals): void;
  /** The exit status, or null when the process has not ended within the time. */
  exitStatus(timeoutMs: number): Promise<number | null>;
  stop(): Promise<void>;
}

/** A loopback port no program listens on now. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

function waitForExit(child: ChildProcess, timeoutMs: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeoutMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

export interface ServeOptions {
  /** Another build of the program (the update tests run the test build from an install folder). */
  binary?: string;
  /**
   * The port given with --port (a free one unless named), or null for no --port at all: the
   * program's own port, or any free one while that is taken.
   */
  port?: number | null;
  /** Variables added to the environment. */
  env?: Record<string, string>;
}

// The folders a server keeps its settings, catalogue, caches and state in. Every server gets its
// own, so that test files running side by side share nothing with each other or with the user;
// a test that names one of them (to look inside, or to keep it for a second server) keeps its own.
const XDG_FOLDERS = {
  XDG_CONFIG_HOME: 'config',
  XDG_DATA_HOME: 'data',
  XDG_CACHE_HOME: 'cache',
  XDG_STATE_HOME: 'state',
  XDG_RUNTIME_DIR: 'runtime',
} as const;

/** The XDG variables the test left unset, each a folder under a new private folder `root`. */
function privateFolders(env: Record<string, string>): { root: string; env: Record<string, string> } | null {
  const missing = Object.entries(XDG_FOLDERS).filter(([name]) => env[name] === undefined);
  if (missing.length === 0) return null;
  const root = mkdtempSync(join(tmpdir(), 'varelune-serve-'));
  const folders: Record<string, string> = {};
  for (const [name, folder] of missing) {
    folders[name] = join(root, folder);
    mkdirSync(folders[name], { mode: 0o700 });
  }
  return { root, env: folders };
}

export async function startServe(options: ServeOptions = {}): Promise<ServedApp> {
  const binary = options.binary ?? process.env.VARELUNE_BINARY;
  if (binary === undefined || binary === '') {
    throw new Error('VARELUNE_BINARY must name the built varelune (scripts/test sets it).');
  }
  const port = options.port === undefined ? await freePort() : options.port;
  const folders = privateFolders(options.env ?? {});
  const child = spawn(binary, ['--serve', ...(port === null ? [] : ['--port', String(port)])], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...folders?.env, ...options.env },
  });
  // The folders live as long as the server: removed once it has exited, however it ended.
  child.once('exit', () => {
    if (folders !== null) rmSync(folders.root, { recursive: true, force: true });
  });
  let output = '';
  const collect = (chunk: Buffer) => {
    output += chunk.toString('utf8');
  };
  child.stdout!.on('data', collect);
  child.stderr!.on('data', collect);

  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
      child.kill('SIGKILL');
      await waitForExit(child, STOP_TIMEOUT_MS);
    }
  };

  const match = await new Promise<RegExpExecArray>((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error(`varelune --serve printed no address within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
    const check = () => {
      const found = READY.exec(output);
      if (found) {
        clearTimeout(timer);
        child.stdout!.off('data', check);
        resolve(found);
      }
    };
    const fail = (error: Error) => {
      clearTimeout(timer);
      reject(new Error(`${error.message}\n--- output ---\n${output}`));
    };
    child.stdout!.on('data', check);
    child.once('exit', (code, signal) => fail(new Error(`varelune --serve exited early (${code ?? signal})`)));
    child.once('error', fail);
  }).catch(async (error: unknown) => {
    await stop();
    throw error;
  });

  const base = match[1]!;
  const token = match[2]!;
  if (port !== null && !base.endsWith(`:${port}/`)) {
    await stop();
    throw new Error(`varelune --serve is not on the port it was given: ${base}`);
  }
  return {
    base,
    token,
    url: `${base}#token=${token}`,
    pid: child.pid!,
    page: (path) => `${base}${path}#token=${token}`,
    output: () => output,
    signal: (name) => {
      child.kill(name);
    },
    exitStatus: async (timeoutMs) => ((await waitForExit(child, timeoutMs)) ? child.exitCode : null),
    stop,
  };
}
