// The kit's specimen page for the browser tests: a developer's page that the program does not
// ship, so it is built apart (into dist-kit/) and served here, never by varelune.
import { resolve } from 'node:path';
import { build, preview } from 'vite';

export interface ServedKit {
  /** A page of the kit's build, e.g. "kit.html". */
  page(path: string): string;
  stop(): Promise<void>;
}

export async function serveKit(): Promise<ServedKit> {
  const root = resolve(__dirname, '..');
  await build({ root, mode: 'kit', logLevel: 'error' });
  const server = await preview({ root, mode: 'kit', logLevel: 'error', preview: { host: '127.0.0.1', port: 0, open: false } });
  const base = server.resolvedUrls?.local[0];
  if (base === undefined) throw new Error('the kit page is not being served');
  return {
    page: (path) => new URL(path, base).href,
    stop: () => server.close(),
  };
}
