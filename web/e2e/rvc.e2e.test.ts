// Connecting an RVC folder in a real browser against `varelune --serve`: serve mode has no folder
// chooser, so the folder is typed. The folder holds the twelve required files with dummy bytes.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './browser';
import { startServe, type ServedApp } from './serve';

const REQUIRED = [
  '.venv/bin/python',
  'checkpoints/best.pth',
  'training-config.json',
  'trained-voice.index',
  'rvc/infer/vc/pipeline.py',
  'rvc/infer/hubert.py',
  'rvc/infer/module/models.py',
  'rvc/infer/rmvpe.py',
  'rvc/assets/hubert_base/preprocessor_config.json',
  'rvc/assets/rmvpe.pt',
  'rvc/assets/hubert_base/config.json',
  'rvc/assets/hubert_base/pytorch_model.bin',
];

let folder: string;
let browser: Browser;
let app: ServedApp;
let page: Page;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'varelune-rvc-'));
  for (const file of REQUIRED) {
    const path = join(folder, 'voice', file);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, 'x');
  }
  chmodSync(join(folder, 'voice', '.venv/bin/python'), 0o755);
  browser = await launchChromium();
  app = await startServe({
    env: { XDG_CONFIG_HOME: join(folder, 'config'), XDG_CACHE_HOME: join(folder, 'cache') },
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(10_000);
  await page.goto(app.url);
});

afterAll(async () => {
  await page?.close();
  await app?.stop();
  await browser?.close();
  if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
});

describe('RVC connection', () => {
  it('connects a typed folder and shows the connected voice', async () => {
    await page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks' }).click();
    const info = page.getByRole('button', { name: 'RVC model connection' });
    await info.click();
    const popover = page.getByRole('dialog', { name: 'RVC model connection' });
    await expect.poll(() => popover.textContent()).toContain('No local model connected.');
    await popover.getByRole('button', { name: 'Connect RVC folder…' }).click();
    await page.getByLabel('Folder path').fill(join(folder, 'missing'));
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await info.click();
    await expect
      .poll(() => page.getByRole('dialog', { name: 'RVC model connection' }).textContent())
      .toContain('The local RVC files could not be read or written.');

    await page.getByRole('dialog', { name: 'RVC model connection' }).getByRole('button', { name: 'Connect RVC folder…' }).click();
    await page.getByLabel('Folder path').fill(join(folder, 'voice'));
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => page.locator('.harmony-rvc-info').getAttribute('data-state')).toBe('ready');
    await info.click();
    const connected = page.getByRole('dialog', { name: 'RVC model connection' });
    await expect.poll(() => connected.textContent()).toContain('Connected: Local trained voice');
    expect(await connected.getByRole('button', { name: 'Reconnect RVC folder…' }).isVisible()).toBe(true);
  });
});
