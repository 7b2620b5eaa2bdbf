// A plug-in's own window, opened from the Chain workspace in serve mode on a virtual display: the
// helper shows ZamCompX2's window, a second request while it is open goes nowhere, and its Done
// button hands the plug-in's settings back to the session.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { placeEffect, startChainPage, ZAM_FOLDER, type ChainPage } from './chainPage';
import { canShowWindows, startVirtualDisplay, type VirtualDisplay } from './display';
import { WORK_TIMEOUT } from './fixture';

const TITLE = 'ZamCompX2 · Vocal chain';
// The window's control bar is 48 points tall; Done is its first button, 80 wide at x = 8.
const DONE = { x: 48, y: 24 };

let display: VirtualDisplay;
let chain: ChainPage;
let page: Page;

const editorRequests = () => chain.commands.filter((command) => command === 'vst3_stream_editor').length;
/** The status of every vst3_stream_editor call the server answered, from its command trace. */
const answeredEditors = () => [...chain.app.output().matchAll(/^ipc vst3_stream_editor (\d+)$/gm)].map((match) => match[1]);
const inspector = () => page.locator('.chain-inspector');
// "Settings" is the first fact the inspector lists.
const settingsText = () => inspector().locator('.chain-facts dd').first().textContent();

describe.skipIf(!canShowWindows || !existsSync(join(ZAM_FOLDER, 'ZamCompX2.vst3')))('a plug-in window from the Chain workspace', () => {
  beforeAll(async () => {
    display = await startVirtualDisplay();
    chain = await startChainPage({
      plugin: 'ZamCompX2',
      noteSeconds: 1.2,
      notes: [220, 246.94, 261.63],
      env: { DISPLAY: display.name, VARELUNE_LOG: 'ipc' },
    });
    page = chain.page;
  });

  afterAll(async () => {
    await chain?.close();
    await display?.stop();
  });

  it('imports and corrects a vocal and places ZamCompX2 in its chain', async () => {
    await placeEffect(chain);
  });

  it('opens the helper’s window once, and Done saves its settings with the session', async () => {
    // The window belongs to the running chain, which starts with playback.
    const transport = page.getByRole('region', { name: 'Transport' });
    await expect.poll(() => transport.getByRole('button', { name: 'Play', exact: true }).isEnabled(), WORK_TIMEOUT).toBe(true);
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    const open = inspector().getByRole('button', { name: 'Open plugin window' });
    await expect.poll(() => open.isEnabled(), WORK_TIMEOUT).toBe(true);
    await transport.getByRole('button', { name: 'Pause', exact: true }).click();
    expect(await settingsText()).toBe('Plugin defaults until you change them');
    expect(editorRequests()).toBe(0);

    await open.click();
    const window = await display.window(TITLE);
    expect(window).not.toBe('');
    const waiting = inspector().getByRole('button', { name: 'Plugin window open…' });
    expect(await waiting.isDisabled()).toBe(true);

    // Asked again while it is open, from the inspector and the card: nothing more is sent.
    await waiting.click({ force: true });
    await page.getByRole('button', { name: 'Open ZamCompX2 window' }).click();
    expect(await display.shows(TITLE)).toBe(true);

    await display.click(window, DONE.x, DONE.y);
    await expect.poll(settingsText, WORK_TIMEOUT).toBe('Saved with the session');
    await expect.poll(() => display.shows(TITLE), WORK_TIMEOUT).toBe(false);
    expect(await open.isEnabled()).toBe(true);
    // Every request sent before Done was answered by then, so these counts are final.
    expect(editorRequests()).toBe(1);
    expect(answeredEditors()).toEqual(['200']);
    expect(await page.locator('.chain-alert').count()).toBe(0);
    expect(chain.pageErrors).toEqual([]);
  });
});
