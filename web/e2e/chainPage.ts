// A new user's page in Chromium against `varelune --serve` with one zam effect installed, and the
// walk to the Chain workspace: a sung vocal imported and corrected, the workspace open and the
// effect placed at the end of the vocal chain. The browser tests of one live chain start here.
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { startBrowserTest, WORK_TIMEOUT } from './fixture';
import type { ServedApp } from './serve';
import { sungPhrase } from './vocal';
import { openChainWithVocal } from './walk';

export const ZAM_FOLDER = '/usr/lib/vst3';

export interface ChainPageOptions {
  /** The plug-in installed; also the one placed in the chain. */
  plugin: string;
  /** Seconds of each sung note and the notes' pitches. */
  noteSeconds: number;
  notes: readonly number[];
  /** Variables for the server besides the plug-in folder and a fresh user's folders. */
  env?: Record<string, string>;
  /** Runs before the page loads, e.g. to add init scripts or listeners. */
  prepare?: (page: Page) => Promise<void>;
}

export interface ChainPage {
  app: ServedApp;
  page: Page;
  plugin: string;
  vocalPath: string;
  /** Uncaught errors of the page. */
  pageErrors: string[];
  /** Every plug-in command the page sent, in order ("vst3_stream_open", …). */
  commands: string[];
  close(): Promise<void>;
}

export async function startChainPage(options: ChainPageOptions): Promise<ChainPage> {
  const commands: string[] = [];
  const test = await startBrowserTest({
    name: 'chain',
    files: (folder) => {
      mkdirSync(join(folder, 'plugins'));
      symlinkSync(join(ZAM_FOLDER, `${options.plugin}.vst3`), join(folder, 'plugins', `${options.plugin}.vst3`));
      writeFileSync(join(folder, 'lead.wav'), sungPhrase(44_100, options.noteSeconds, options.notes));
    },
    serve: (folder) => ({
      env: { ...options.env, VARELUNE_VST3_PATH: join(folder, 'plugins'), XDG_CACHE_HOME: join(folder, 'cache'), XDG_DATA_HOME: join(folder, 'data') },
    }),
    page: {
      viewport: { width: 1400, height: 900 },
      prepare: async (page) => {
        page.on('request', (request) => {
          const path = new URL(request.url()).pathname;
          if (path.startsWith('/ipc/vst3')) commands.push(path.slice(5));
        });
        await options.prepare?.(page);
      },
    },
  });
  const { app, page, pageErrors, close } = test;
  return { app, page, plugin: options.plugin, vocalPath: join(test.folder, 'lead.wav'), pageErrors, commands, close };
}

/** The walk, inside a test: the vocal corrected, the Chain workspace open, the effect in the chain. */
export async function placeEffect({ page, plugin, vocalPath }: ChainPage): Promise<void> {
  await openChainWithVocal(page, vocalPath, WORK_TIMEOUT);
  await page.locator('.plugin-browser').getByRole('button', { name: plugin, exact: true }).click();
  await expect.poll(() => page.locator('.chain-card').count()).toBe(1);
}
