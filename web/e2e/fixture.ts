// What every browser test file starts from: a temporary folder of its own, Debian's Chromium,
// `varelune --serve` and a page on it, all ended and removed after the file's last test.
// `useBrowserTest` registers the start and the tear-down in the describe block it is called in
// (or the file); each file keeps its own steps. `startBrowserTest` is the same for a caller that
// ends it itself.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium } from './browser';
import { WAIT_LIMIT_MS } from './limits';
import { startServe, type ServedApp, type ServeOptions } from './serve';

/** A wait's limit (limits.ts), for waits that take one; every page's actions and `expect.poll` have it already. */
export const WORK_TIMEOUT = { timeout: WAIT_LIMIT_MS };

export interface PageOptions extends BrowserContextOptions {
  /**
   * Where the page opens: the served app's address unless given, another of its pages by path
   * ("phone.html"), any other address in full, or null for none.
   */
  url?: string | null;
  /** Runs before the page loads, e.g. to add init scripts or listeners. */
  prepare?: (page: Page) => void | Promise<void>;
}

export interface BrowserTestOptions {
  /** Names the temporary folder, "varelune-<name>-…". */
  name: string;
  /** Writes the test's input files into its folder before anything starts. */
  files?: (folder: string) => void | Promise<void>;
  /** How `varelune --serve` starts (it may use the folder), or false for a file without it. */
  serve?: false | ServeOptions | ((folder: string) => ServeOptions);
  /** The first page (reduced motion unless asked otherwise), or false to open pages later. */
  page?: false | PageOptions;
}

export interface BrowserTest {
  /** The test's own temporary folder, removed at the end. */
  folder: string;
  browser: Browser;
  /** The served app (undefined with `serve: false`). */
  app: ServedApp;
  /** The first page (undefined with `page: false`). */
  page: Page;
  /** Uncaught errors of every page the fixture opened. */
  pageErrors: string[];
  /** Opens another page set up as the first; it closes with the browser. */
  openPage(options?: PageOptions): Promise<Page>;
  /** Starts another server (a restart, another build); it is stopped at the end. */
  serve(options?: ServeOptions): Promise<ServedApp>;
  /**
   * Where a picture the test takes is written: its own folder, or the folder VARELUNE_PICTURES
   * names (scripts/docs-pictures names docs/ to draw the README's pictures afresh).
   */
  picture(name: string): string;
}

export interface StartedBrowserTest extends BrowserTest {
  close(): Promise<void>;
}

export async function startBrowserTest(options: BrowserTestOptions): Promise<StartedBrowserTest> {
  const folder = mkdtempSync(join(tmpdir(), `varelune-${options.name}-`));
  const apps: ServedApp[] = [];
  const pageErrors: string[] = [];
  let browser: Browser | undefined;
  const close = async () => {
    // Pages first: unsaved work in a page holds its server's quit back.
    await browser?.close();
    for (const app of apps) await app.stop();
    rmSync(folder, { recursive: true, force: true });
  };
  const serve = async (serveOptions: ServeOptions = {}) => {
    const app = await startServe(serveOptions);
    apps.push(app);
    return app;
  };
  try {
    await options.files?.(folder);
    const serveOptions = typeof options.serve === 'function' ? options.serve(folder) : options.serve;
    const app = serveOptions === false ? undefined : await serve(serveOptions);
    const started = await launchChromium();
    browser = started;
    const openPage = async ({ url, prepare, ...context }: PageOptions = {}) => {
      const page = await started.newPage({ reducedMotion: 'reduce', ...context });
      page.setDefaultTimeout(WORK_TIMEOUT.timeout);
      page.on('pageerror', (error) => pageErrors.push(error.message));
      await prepare?.(page);
      const address = url === undefined ? app?.url : url === null || /^[a-z]+:/.test(url) ? url : app?.page(url);
      if (address !== undefined && address !== null) await page.goto(address);
      return page;
    };
    const page = options.page === false ? undefined : await openPage(options.page);
    const picture = (name: string) => join(process.env.VARELUNE_PICTURES || folder, name);
    // Without an app or a first page their fields stay empty, as the options asked.
    return { folder, browser: started, app: app!, page: page!, pageErrors, openPage, serve, picture, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * Starts the test before the first test of the current describe block (or file) and ends it after
 * the last; the returned object's fields are set from the first test on.
 */
export function useBrowserTest(options: BrowserTestOptions): BrowserTest {
  const test = {} as BrowserTest;
  let started: StartedBrowserTest | undefined;
  beforeAll(async () => {
    started = await startBrowserTest(options);
    Object.assign(test, started);
  });
  afterAll(async () => {
    await started?.close();
  });
  return test;
}
