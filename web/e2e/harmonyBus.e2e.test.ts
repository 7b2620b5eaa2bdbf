// A mix saved with harmony voices and a lead chain but no harmony bus chain, reopened in a fresh
// server: the harmonies must come back dry, as they were heard, and the lead keeps its chain.
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { ZAM_FOLDER } from './chainPage';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import type { ServedApp } from './serve';
import { readManifest } from './sessionFile';
import { sungPhrase } from './vocal';
import { analyseLead, harmonyPanel, importByPath, workflowStage } from './walk';

const PLUGIN = 'ZaMaximX2';

let vocalPath: string;
let sessionPath: string;
let env: Record<string, string>;
// The server and its page, both replaced when the session is reopened in a fresh server.
let app: ServedApp;
let page: Page;

const t = useBrowserTest({
  name: 'harmony-bus',
  files: (folder) => {
    const plugins = join(folder, 'plugins');
    mkdirSync(plugins);
    symlinkSync(join(ZAM_FOLDER, `${PLUGIN}.vst3`), join(plugins, `${PLUGIN}.vst3`));
    vocalPath = join(folder, 'lead.wav');
    sessionPath = join(folder, 'song.vlsession');
    writeFileSync(vocalPath, sungPhrase(44_100, 1.2, [220, 246.94, 261.63]));
    env = { VARELUNE_VST3_PATH: plugins, XDG_CACHE_HOME: join(folder, 'cache'), XDG_DATA_HOME: join(folder, 'data') };
  },
  serve: false,
  page: false,
});

function savedMix(): Record<string, any> {
  return readManifest(sessionPath).manifest.ui.mix;
}

async function openPage(): Promise<void> {
  app = await t.serve({ env });
  page = await t.openPage({ viewport: { width: 1400, height: 900 }, url: app.url });
}

const connected = () => expect.poll(() => page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');

beforeAll(openPage);

const workspace = (name: string) => page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();
const tabCount = (label: string) => page.locator('.chain-tab').filter({ hasText: label }).locator('.chain-tab-count').textContent();

describe('a harmony bus without a chain', () => {
  it('adds a harmony voice, then a plug-in on the lead only', async () => {
    await connected();
    await importByPath(page, vocalPath, WORK_TIMEOUT);
    await analyseLead(page);
    await expect.poll(() => workflowStage(page), WORK_TIMEOUT).toBe('review');
    await expect.poll(() => page.locator('.lead-import .render-badge').first().textContent(), WORK_TIMEOUT).toBe('Current');
    await workspace('Tracks');
    await page.getByRole('region', { name: 'Harmonies' }).getByRole('button', { name: 'Add harmony' }).click();
    await harmonyPanel(page, 'Third above', WORK_TIMEOUT);

    await workspace('Chain');
    await page.locator('.plugin-browser').getByRole('button', { name: PLUGIN, exact: true }).click();
    await expect.poll(() => page.locator('.chain-card').count()).toBe(1);
    expect(await tabCount('Vocal')).toBe('1');
    expect(await tabCount('Harmonies')).toBe('0');
  });

  it('saves the bus as an empty chain beside the lead chain', async () => {
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByLabel('Session file path').fill(sessionPath);
    await page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Saved');
    const mix = savedMix();
    expect(mix.harmonies).toHaveLength(1);
    expect([...mix.chain.pre, ...mix.chain.post].map((slot: { plugin: { name: string } }) => slot.plugin.name)).toEqual([PLUGIN]);
    expect(mix.harmonyChain).toEqual({ pre: [], dry: { levelDb: 0, mute: false, slots: [] }, lanes: [], post: [] });
  });

  it('reopens in a fresh server with the lead chain on the lead and none on the bus', async () => {
    await page.close();
    await app.stop();
    await openPage();
    await connected();
    await page.getByRole('button', { name: 'File' }).click();
    await page.getByRole('group', { name: 'File' }).getByRole('button', { name: 'Open session…' }).click();
    await page.getByLabel('Session file path').fill(sessionPath);
    await page.getByRole('button', { name: 'Open session', exact: true }).click();
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Opened');
    await workspace('Chain');
    await expect.poll(() => tabCount('Vocal')).toBe('1');
    expect(await tabCount('Harmonies')).toBe('0');
    expect(t.pageErrors).toEqual([]);
  });
});
