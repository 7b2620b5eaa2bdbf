// Serves the page's sources through Vite's development server, so a browser can run single
// modules of the page (the offline mix, the encoder worker) without the whole application.
import { resolve } from 'node:path';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll } from 'vitest';
import { useBrowserTest, type BrowserTest } from './fixture';

export const HARNESS_PAGE = 'e2e/harness/index.html';

async function startHarness(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: ViteDevServer = await createServer({
    root: resolve(__dirname, '..'),
    configFile: resolve(__dirname, '..', 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (address === null || address === undefined || typeof address === 'string') throw new Error('The harness server has no port.');
  return { url: `http://127.0.0.1:${address.port}/${HARNESS_PAGE}`, close: () => server.close() };
}

/** The browser test of a file that runs modules in the harness: its page is the harness, ready. */
export function useHarnessTest(name: string): BrowserTest {
  const t = useBrowserTest({ name, serve: false, page: false });
  let harness: Awaited<ReturnType<typeof startHarness>> | undefined;
  beforeAll(async () => {
    harness = await startHarness();
    t.page = await t.openPage({ url: harness.url });
    await t.page.waitForFunction(() => 'exportHarness' in window);
  });
  afterAll(async () => {
    await harness?.close();
  });
  return t;
}
