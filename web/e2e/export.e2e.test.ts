// Export through the real page against `varelune --serve`, as a new user would: a stereo vocal
// imported by typed path, analysed and corrected by itself, then exported three ways to typed
// destinations, each file read back with libsndfile (Debian's python3-soundfile); last, a singer
// and then a harmony voice are added and exported with and without ZaMaximX2 (Debian's
// zam-plugins) in their own chains.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { scanMp3 } from '../src/testing/mp3Frames';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { analyseLead, harmonyPanel, importByPath } from './walk';
import { sungPhrase } from './vocal';

const PYTHON = '/usr/bin/python3';
const CHECK_SCRIPT = resolve(__dirname, 'soundfile_check.py');

let vocalPath: string;
let singerPath: string;
let renderPath: string;
const exportRequests: { renderId: string }[] = [];
let tuneRequests = 0;

interface Checked {
  rate: number;
  channels: number;
  frames: number;
  subtype: string;
  [key: string]: unknown;
}

/** Reads files with libsndfile and compares them as the Python script says. */
function check(mode: string, ...paths: string[]): Checked {
  const run = spawnSync(PYTHON, [CHECK_SCRIPT, mode, ...paths], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`soundfile check failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as Checked;
}

const t = useBrowserTest({
  name: 'export',
  files: (folder) => {
    vocalPath = join(folder, 'duet take.wav');
    writeFileSync(vocalPath, sungPhrase(44_100, 0.8, [220, 246.94, 261.63], 2));
    singerPath = join(folder, 'singer.wav');
    writeFileSync(singerPath, sungPhrase(44_100, 0.8, [329.63, 349.23, 392]));
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache'), VARELUNE_VST3_PATH: '/usr/lib/vst3' } }),
  page: {
    viewport: { width: 1280, height: 900 },
    prepare: (page) => {
      page.on('request', (request) => {
        if (request.url().endsWith('/ipc/export_audio')) exportRequests.push((JSON.parse(request.postData() ?? '{}') as { request: { renderId: string } }).request);
        if (request.url().endsWith('/ipc/tune_audio')) tuneRequests += 1;
      });
    },
    url: null,
  },
});

const stage = () => t.page.locator('.app').getAttribute('data-workflow-stage');

/** How many objects of a native kind (an audio context, a node) the page holds after a full collection. */
async function liveObjects(kind: string): Promise<number> {
  const session = await t.page.context().newCDPSession(t.page);
  try {
    await session.send('HeapProfiler.collectGarbage');
    const chunks: string[] = [];
    session.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
    await session.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    type Snapshot = { snapshot: { meta: { node_fields: string[]; node_types: [string[]] } }; nodes: number[]; strings: string[] };
    const { snapshot: { meta }, nodes, strings } = JSON.parse(chunks.join('')) as Snapshot;
    const [name, type] = [meta.node_fields.indexOf('name'), meta.node_fields.indexOf('type')];
    // The page's own objects, not the constructor of that name.
    const native = meta.node_types[0].indexOf('native');
    let count = 0;
    for (let at = 0; at < nodes.length; at += meta.node_fields.length) if (nodes[at + type] === native && strings[nodes[at + name]!] === kind) count += 1;
    return count;
  } finally {
    await session.detach();
  }
}
const dialog = () => t.page.getByRole('dialog', { name: 'Export' });

/** Exports and waits for the outcome notice that names `expected`. */
async function exportAs(format: string, destination: string, expected = destination): Promise<void> {
  if (!(await dialog().isVisible())) await t.page.getByRole('button', { name: 'Export', exact: true }).click();
  await dialog().getByLabel('Format').selectOption({ label: format });
  await dialog().getByLabel('Destination file').fill(destination);
  await dialog().getByRole('button', { name: 'Export vocal…' }).click();
  const notice = dialog().locator('.alert');
  await expect.poll(async () => ((await notice.count()) === 1 ? await notice.textContent() : ''), WORK_TIMEOUT).toContain(expected);
}

describe('export from the page', () => {
  it('imports a stereo vocal by path and lets the correction apply', async () => {
    await t.page.goto(t.app.url);
    await importByPath(t.page, vocalPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await expect.poll(stage, WORK_TIMEOUT).toBe('review');
    await expect.poll(() => t.page.locator('.lead-import .render-badge').textContent()).toBe('Current');
  });

  it('writes the plain 24-bit WAV through the back end, equal to the render byte for byte', async () => {
    await t.page.getByRole('button', { name: 'Export', exact: true }).click();
    // In serve mode the destination starts beside the lead's typed path: a bare name is refused.
    expect(await dialog().getByLabel('Destination file').inputValue()).toBe(join(t.folder, 'duet take-corrected.wav'));
    const path = join(t.folder, 'plain.wav');
    await exportAs('WAV 24-bit', path);
    expect(exportRequests).toHaveLength(1);
    const reply = await fetch(`${t.app.base}ipc/corrected_audio`, {
      method: 'POST',
      headers: { 'x-varelune-token': t.app.token, 'content-type': 'application/json' },
      body: JSON.stringify({ request: { renderId: exportRequests[0]!.renderId } }),
    });
    const render = Buffer.from(await reply.arrayBuffer());
    renderPath = join(t.folder, 'render.wav');
    writeFileSync(renderPath, render);
    expect(readFileSync(path).equals(render)).toBe(true);
    expect(check('info', path)).toMatchObject({ rate: 44_100, channels: 2, subtype: 'PCM_24' });
  });

  it('writes a 16-bit WAV whose every sample is the render’s by the conversion rule', async () => {
    const path = join(t.folder, 'Take 16.WAV');
    await exportAs('WAV 16-bit', path);
    const render = check('info', renderPath);
    const result = check('wav16', path, renderPath);
    expect(result).toMatchObject({ rate: render.rate, channels: render.channels, frames: render.frames, subtype: 'PCM_16', mismatches: 0 });
  });

  it('writes an MP3 of plain stereo MPEG-1 Layer III frames at 320 kbps that decodes to the render', async () => {
    const path = join(t.folder, 'take.mp3');
    await exportAs('MP3 320 kbps', path);
    const scan = scanMp3(new Uint8Array(readFileSync(path)));
    expect([scan.id3, scan.trailing]).toEqual([false, 0]);
    const kinds = new Set(scan.frames.map((f) => `${f.version} L${f.layer} ${f.kbps} ${f.sampleRate} ${f.mode} ${f.tag}`));
    expect([...kinds]).toEqual(['MPEG-1 L3 320 44100 stereo null']);
    const render = check('info', renderPath);
    const result = check('mp3', path, renderPath);
    expect([result.rate, result.channels]).toEqual([render.rate, render.channels]);
    expect(result.frames).toBeGreaterThanOrEqual(render.frames);
    expect(Math.abs(result.rmsDifferenceDb as number)).toBeLessThan(1);
  });

  it('refuses a destination with another extension and an existing file, writing nothing', async () => {
    const wrong = join(t.folder, 'wrong.wav');
    await exportAs('MP3 128 kbps', wrong, 'Choose an absolute destination ending in .mp3.');
    expect(existsSync(wrong)).toBe(false);
    const taken = join(t.folder, 'take.mp3');
    const before = readFileSync(taken);
    await exportAs('MP3 320 kbps', taken, 'That file already exists. Choose a new name; existing recordings are never overwritten.');
    expect(readFileSync(taken).equals(before)).toBe(true);
    expect(t.pageErrors).toEqual([]);
  });

  it('renders the mix processor’s effects in the built page and keeps the render’s length', async () => {
    await dialog().getByRole('switch', { name: 'Effects' }).click();
    await dialog().getByLabel('Format').selectOption({ label: 'WAV 24-bit' });
    expect(await dialog().locator('.export-summary').textContent()).toBe(
      'Stereo WAV 24-bit · corrected vocal, with mix effects · new file, never overwrites',
    );
    const path = join(t.folder, 'with effects.wav');
    await exportAs('WAV 24-bit', path);
    const render = check('info', renderPath);
    expect(check('info', path)).toEqual({ ...render, subtype: 'PCM_24' });
    // An offline context that ran the mix processor, and with it its whole rendered mix, is not
    // kept once the export is over.
    expect(await liveObjects('OfflineAudioContext')).toBe(0);
    expect(t.pageErrors).toEqual([]);
  });

  it('renders an edit while the export dialog opened at once stays open, and then offers the export', async () => {
    await dialog().getByRole('button', { name: 'Close export' }).click();
    const before = tuneRequests;
    const amount = t.page.getByRole('slider', { name: 'Correction amount' });
    await amount.focus();
    await t.page.keyboard.press('ArrowRight');
    await t.page.keyboard.press('Control+e');
    expect(await dialog().isVisible()).toBe(true);
    // Opened on a render the edit made stale, the dialog holds nothing back: the render runs.
    const button = dialog().getByRole('button', { name: 'Export vocal…' });
    expect(await button.isEnabled()).toBe(false);
    await expect.poll(() => button.isEnabled(), WORK_TIMEOUT).toBe(true);
    expect(tuneRequests).toBe(before + 1);
    expect(await dialog().isVisible()).toBe(true);
    expect(await dialog().getByText('Re-render before exporting.').count()).toBe(0);
    expect(t.pageErrors).toEqual([]);
  });
});

describe('export of a singer and a harmony voice through their own chains', () => {
  const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();
  const steps = () => dialog().getByRole('list', { name: 'Export steps' }).locator('li').allTextContents();
  let without: string;
  /** The dialog opens with its default options again, so Effects is switched on each time. */
  const exportWithEffects = async (path: string) => {
    await t.page.getByRole('button', { name: 'Export', exact: true }).click();
    const effects = dialog().getByRole('switch', { name: 'Effects' });
    if ((await effects.getAttribute('aria-checked')) !== 'true') await effects.click();
    await exportAs('WAV 24-bit', path);
  };
  /**
   * ZaMaximX2 into the shown chain, its output at −6 dB: at its defaults the maximiser leaves a
   * voice this quiet as it is, and the output level is part of the chain, so it must reach the file.
   */
  const insertQuietMaximiser = async () => {
    await t.page.locator('.plugin-browser').getByRole('button', { name: 'ZaMaximX2' }).click();
    await expect.poll(() => t.page.locator('.chain-card').count()).toBe(1);
    const output = t.page.locator('.chain-inspector').getByLabel('Output', { exact: true });
    await output.focus();
    for (let step = 0; step < 12; step += 1) await t.page.keyboard.press('ArrowLeft');
    await expect.poll(() => output.inputValue()).toBe('-6');
  };

  it('adds a singer and exports the mix of both with effects, its chain still empty', async () => {
    await dialog().getByRole('button', { name: 'Close export' }).click();
    await workspace('Tracks');
    await t.page.getByRole('button', { name: '+ Add track' }).click();
    await t.page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await t.page.getByLabel('Audio file path').fill(singerPath);
    await t.page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    await expect.poll(() => t.page.getByText('Editing singer').isVisible(), WORK_TIMEOUT).toBe(true);
    without = join(t.folder, 'singer plain.wav');
    await exportWithEffects(without);
    expect((await steps()).some((text) => text.startsWith('Rendering singer effects'))).toBe(false);
  });

  it('renders the singer through ZaMaximX2 at −6 dB in its own step and changes the file', async () => {
    await dialog().getByRole('button', { name: 'Close export' }).click();
    await workspace('Chain');
    await expect.poll(() => t.page.locator('.plugin-browser .plugin-list').getAttribute('aria-label'), WORK_TIMEOUT).toBe('17 plugins');
    await t.page.getByRole('tab', { name: /^singer/ }).click();
    await insertQuietMaximiser();
    const path = join(t.folder, 'singer maximised.wav');
    await exportWithEffects(path);
    expect((await steps()).some((text) => text.startsWith('Rendering singer effects'))).toBe(true);
    const plain = check('info', without);
    expect(check('info', path)).toEqual(plain);
    expect(readFileSync(path).equals(readFileSync(without))).toBe(false);
    expect(t.pageErrors).toEqual([]);
    without = path;
  });

  it('adds a harmony voice and renders it through its own ZaMaximX2 at −6 dB, changing the file', async () => {
    await dialog().getByRole('button', { name: 'Close export' }).click();
    await workspace('Tracks');
    await t.page.getByRole('region', { name: 'Harmonies' }).getByRole('button', { name: 'Add harmony' }).click();
    await harmonyPanel(t.page, 'Third above', WORK_TIMEOUT);
    const voiced = join(t.folder, 'harmony plain.wav');
    await exportWithEffects(voiced);
    expect(await steps()).toContainEqual(expect.stringMatching(/^Rendering 1 harmony voices /));

    await dialog().getByRole('button', { name: 'Close export' }).click();
    await workspace('Chain');
    await t.page.getByRole('tab', { name: /^Harmonies/ }).click();
    await t.page.getByRole('tab', { name: /^Third above/ }).click();
    await insertQuietMaximiser();
    const path = join(t.folder, 'harmony maximised.wav');
    await exportWithEffects(path);
    expect(check('info', path)).toEqual(check('info', voiced));
    expect(readFileSync(voiced).equals(readFileSync(without))).toBe(false);
    expect(readFileSync(path).equals(readFileSync(voiced))).toBe(false);
    expect(t.pageErrors).toEqual([]);
  });
});
