// The kit's specimen page for the browser tests: a developer's page that the program does not
// ship, so it is built apart (into a temporary folder of the test's) and served here, never by
// varelune.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build, preview } from 'vite';

export interface ServedKit {
  /** A page of the kit's build, e.g. "kit.html". */
  page(path: string): string;
  stop(): Promise<void>;
}

export async function serveKit(): Promise<ServedKit> {
  const root = resolve(__dirname, '..');
  const outDir = mkdtempSync(join(tmpdir(), 'varelune-kit-'));
  try {
    await build({ root, mode: 'kit', logLevel: 'error', build: { outDir } });
    const server = await preview({ root, mode: 'kit', logLevel: 'error', build: { outDir }, preview: { host: '127.0.0.1', port: 0, open: false } });
    const base = server.resolvedUrls?.local[0];
    if (base === undefined) {
      await server.close();
      throw new Error('the kit page is not being served');
    }
    return {
      page: (path) => new URL(path, base).href,
      stop: async () => {
        await server.close();
        rmSync(outDir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rmSync(outDir, { recursive: true, force: true });
    throw error;
  }
}
