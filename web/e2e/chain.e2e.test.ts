// The Chain workspace in a real browser against `varelune --serve` with the installed zam
// effects, walked as a new user: a sung vocal imported and corrected, the browser's groups and
// search, ZaMaximX2 inserted at the end of the main chain and heard live, preset lanes, a level
// change that replaces the running graph, and an export with effects.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { sungPhrase } from './vocal';
import { openChainWithVocal } from './walk';

const RATE = 44_100;

let vocalPath: string;
const commands: string[] = [];
const chainAudioBodies: string[] = [];
const CHECK_SCRIPT = join(__dirname, 'soundfile_check.py');

interface Checked {
  mismatches?: number;
  frames: number;
  subtype: string;
}

function check(mode: string, ...paths: string[]): Checked {
  const run = spawnSync('/usr/bin/python3', [CHECK_SCRIPT, mode, ...paths], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`soundfile check failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as Checked;
}

const t = useBrowserTest({
  name: 'chain',
  files: (folder) => {
    vocalPath = join(folder, 'lead.wav');
    writeFileSync(vocalPath, sungPhrase(RATE, 1.2, [220, 246.94, 261.63]));
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache'), VARELUNE_VST3_PATH: '/usr/lib/vst3' } }),
  page: {
    viewport: { width: 1400, height: 900 },
    prepare: (page) => {
      page.on('request', (request) => {
        const path = new URL(request.url()).pathname;
        if (path.startsWith('/ipc/vst3')) commands.push(path.slice(5));
        if (path === '/ipc/vst3_chain_audio') chainAudioBodies.push(request.postData() ?? '');
      });
    },
  },
});

const browserPanel = () => t.page.locator('.plugin-browser');
const groupNames = () => browserPanel().locator('.plugin-group').evaluateAll((groups) => groups.map((group) => group.getAttribute('aria-label')));
const cards = () => t.page.locator('.chain-card');

describe('chain workspace', () => {
  it('lists the installed effects by category and searches by every word', async () => {
    await openChainWithVocal(t.page, vocalPath, WORK_TIMEOUT);
    await expect.poll(() => browserPanel().locator('.plugin-list').getAttribute('aria-label'), WORK_TIMEOUT).toBe('17 plugins');
    expect(await groupNames()).toEqual(['Tone', 'Dynamics', 'Space', 'Utility']);
    const space = browserPanel().getByRole('region', { name: 'Space' });
    expect(await space.getByRole('button', { name: 'ZamVerb' }).isVisible()).toBe(true);
    expect(await browserPanel().getByRole('region', { name: 'Utility' }).getByRole('button', { name: 'ZamPhono' }).isVisible()).toBe(true);

    await t.page.getByLabel('Search plugins').fill('dynamics zamcomp');
    await expect.poll(() => browserPanel().locator('.plugin-item').allTextContents()).toEqual(['ZamComp', 'ZamCompX2']);
    await t.page.getByLabel('Search plugins').fill('zamverb tone');
    await expect.poll(() => browserPanel().locator('.plugin-note').textContent()).toBe('No plugins match “zamverb tone”.');
    await t.page.getByLabel('Search plugins').fill('');
  });

  it('inserts ZaMaximX2 at the end of the main chain and shows its inspector', async () => {
    await browserPanel().getByRole('button', { name: 'ZaMaximX2' }).click();
    await expect.poll(() => cards().count()).toBe(1);
    expect(await cards().first().textContent()).toContain('ZaMaximX2');
    expect(await t.page.locator('.chain-inspector-head h3').textContent()).toBe('ZaMaximX2');
    expect(await t.page.locator('.chain-inspector').textContent()).toContain('Dynamics · VST3');
    expect(await t.page.locator('.chain-tab[aria-selected="true"] .chain-tab-count').first().textContent()).toBe('1');
    expect(await t.page.getByRole('button', { name: 'Chain on' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('runs the chain live once played: toolbar, card and inspector show its 480 samples at the context rate', async () => {
    const rate = await t.page.evaluate(async () => {
      const context = new AudioContext();
      const value = context.sampleRate;
      await context.close();
      return value;
    });
    const ms = `${((480 / rate) * 1000).toFixed(1)} ms`;
    const transport = t.page.getByRole('region', { name: 'Transport' });
    await expect.poll(() => transport.getByRole('button', { name: 'Play', exact: true }).isEnabled(), WORK_TIMEOUT).toBe(true);
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    await expect.poll(() => t.page.locator('b.chain-latency').textContent(), WORK_TIMEOUT).toBe(ms);
    expect(await cards().first().locator('.chain-latency').textContent()).toBe(ms);
    expect(await t.page.locator('.chain-inspector').textContent()).toContain(`480 smp · ${ms}`);
    expect(commands.filter((name) => name === 'vst3_stream_open')).toHaveLength(1);
    await transport.getByRole('button', { name: 'Pause', exact: true }).click();
  });

  it('adds preset lanes with free names, the first plug-in that fits, or none', async () => {
    const chips = t.page.locator('.chain-add-lane');
    await chips.getByRole('button', { name: 'Reverb', exact: true }).click();
    await expect.poll(() => t.page.locator('.chain-inspector-head h3').textContent()).toBe('Reverb');
    await chips.getByRole('button', { name: 'Reverb', exact: true }).click();
    await expect.poll(() => t.page.locator('.chain-inspector-head h3').textContent()).toBe('Reverb 2');
    await chips.getByRole('button', { name: 'Parallel compression', exact: true }).click();
    await expect.poll(async () => (await t.page.locator('.chain-lane-name').allTextContents()).sort()).toEqual(['Dry signal', 'Parallel compression', 'Reverb', 'Reverb 2']);
    expect(await cards().allTextContents()).toEqual(expect.arrayContaining([expect.stringContaining('ZamVerb')]));
    expect(await cards().count()).toBe(3);
    expect(await t.page.locator('.chain-ghost').textContent()).toBe('Add the first plugin');
    expect(await t.page.locator('.chain-readout').first().textContent()).toBe('Lanes 3/3 on');

    // With no insert place chosen, a picked plug-in still goes before the split.
    await t.page.getByRole('tab', { name: 'Plugins' }).click();
    await browserPanel().getByRole('button', { name: 'ZamEQ2' }).click();
    await expect.poll(() => cards().count()).toBe(4);
    expect(await t.page.locator('.chain-inspector').textContent()).toContain('Before the split');
  });

  it('keeps typing in the lane name away from the chain', async () => {
    await t.page.locator('.chain-lane-name', { hasText: 'Reverb 2' }).click();
    const name = t.page.locator('.chain-inspector').getByLabel('Name', { exact: true });
    await name.fill('Hall');
    await name.press('Backspace');
    expect(await name.inputValue()).toBe('Hal');
    expect(await cards().count()).toBe(4);
    await name.fill('x'.repeat(90));
    expect((await name.inputValue()).length).toBe(80);
  });

  it('replaces the running graph on a level change without opening a second session', async () => {
    const count = (name: string) => commands.filter((command) => command === name).length;
    const graphs = count('vst3_stream_graph');
    await t.page.locator('.chain-inspector').getByRole('slider', { name: 'Send' }).press('ArrowRight');
    await expect.poll(() => count('vst3_stream_graph'), WORK_TIMEOUT).toBeGreaterThan(graphs);
    expect(count('vst3_stream_open')).toBe(1);
  });

  it('offers the plug-in window of a running slot without sending a request by itself, and nothing failed on the page', async () => {
    await cards().filter({ hasText: 'ZaMaximX2' }).click();
    expect(await t.page.getByRole('button', { name: 'Open plugin window' }).isEnabled()).toBe(true);
    expect(commands.filter((name) => name === 'vst3_stream_editor')).toEqual([]);
    expect(commands.filter((name) => name === 'vst3_plugins').length).toBeGreaterThanOrEqual(1);
    expect(t.pageErrors).toEqual([]);
  });

  it('exports a 24-bit WAV with effects that equals the back end’s render of the same chain', async () => {
    await t.page.getByRole('button', { name: 'Export', exact: true }).click();
    const dialog = t.page.getByRole('dialog', { name: 'Export' });
    await dialog.getByRole('switch', { name: 'Effects' }).click();
    await dialog.getByLabel('Format').selectOption({ label: 'WAV 24-bit' });
    const exported = join(t.folder, 'with chain.wav');
    await dialog.getByLabel('Destination file').fill(exported);
    await dialog.getByRole('button', { name: 'Export vocal…' }).click();
    const notice = dialog.locator('.alert');
    await expect.poll(async () => ((await notice.count()) === 1 ? await notice.textContent() : ''), WORK_TIMEOUT).toContain(exported);
    expect(chainAudioBodies).toHaveLength(1);

    const reply = await fetch(`${t.app.base}ipc/vst3_chain_audio`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-varelune-token': t.app.token },
      body: chainAudioBodies[0],
    });
    expect(reply.ok).toBe(true);
    const reference = join(t.folder, 'reference.wav');
    writeFileSync(reference, Buffer.from(await reply.arrayBuffer()));
    // The back end replies with float samples; the export holds them converted to 24 bits.
    const found = check('wav24', exported, reference);
    expect([found.subtype, found.frames, found.mismatches]).toEqual(['PCM_24', check('info', reference).frames, 0]);
  });
});
