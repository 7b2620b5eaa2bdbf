// A take long enough to be encoded in parts, exported through the real page against
// `varelune --serve`: the MP3 is written by two encoder workers at once (where the page leaves a
// core free beside them) from the render the page already holds, and still decodes to the render.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { scanMp3 } from '../src/testing/mp3Frames';
import { mp3PartCount, mp3Parts } from '../src/workers/mp3Parts';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { analyseLead, importByPath } from './walk';
import { sungPhrase } from './vocal';

const PYTHON = '/usr/bin/python3';
const CHECK_SCRIPT = resolve(__dirname, 'soundfile_check.py');
const RATE = 48_000;
// Twenty-eight notes of 4.5 s: 126 s, long enough for two parts of a minute.
const NOTE_SECONDS = 4.5;
const PHRASE = [220, 246.94, 261.63, 293.66, 329.63, 349.23, 392, 440, 392, 349.23, 329.63, 293.66, 261.63, 246.94];
const NOTES = [...PHRASE, ...PHRASE];

let takePath: string;
const encoders: string[] = [];
const exportRequests: { renderId: string }[] = [];
// Every read of a render, the page's own readers' (in workers) included, and those settled:
// answered, or given up when a newer render took its place.
const renderReads: string[] = [];
const renderReadsDone: string[] = [];

function check(mode: string, ...paths: string[]): Record<string, number | string> {
  const run = spawnSync(PYTHON, [CHECK_SCRIPT, mode, ...paths], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`soundfile check failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as Record<string, number | string>;
}

const t = useBrowserTest({
  name: 'export-parts',
  files: (folder) => {
    takePath = join(folder, 'long take.wav');
    writeFileSync(takePath, sungPhrase(RATE, NOTE_SECONDS, NOTES, 2));
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache') } }),
  page: {
    viewport: { width: 1280, height: 900 },
    prepare: (page) => {
      page.on('worker', (worker) => {
        if (/encode\.worker/.test(worker.url())) encoders.push(worker.url());
      });
      page.on('request', (request) => {
        if (request.url().endsWith('/ipc/export_audio')) exportRequests.push((JSON.parse(request.postData() ?? '{}') as { request: { renderId: string } }).request);
        if (request.url().endsWith('/ipc/corrected_audio')) renderReads.push(request.url());
      });
      const settled = (request: { url(): string }) => {
        if (request.url().endsWith('/ipc/corrected_audio')) renderReadsDone.push(request.url());
      };
      page.on('requestfinished', settled);
      page.on('requestfailed', settled);
    },
    url: null,
  },
});

const dialog = () => t.page.getByRole('dialog', { name: 'Export' });

async function exportAs(format: string, destination: string): Promise<void> {
  if (!(await dialog().isVisible())) await t.page.getByRole('button', { name: 'Export', exact: true }).click();
  await dialog().getByLabel('Format').selectOption({ label: format });
  await dialog().getByLabel('Destination file').fill(destination);
  await dialog().getByRole('button', { name: 'Export vocal…' }).click();
  const notice = dialog().locator('.alert');
  await expect.poll(async () => ((await notice.count()) === 1 ? await notice.textContent() : ''), WORK_TIMEOUT).toContain(destination);
}

describe('a long take exported through the page', () => {
  let renderPath: string;

  it('imports and corrects the take, and keeps its render as the plain WAV export writes it', async () => {
    await t.page.goto(t.app.url);
    await importByPath(t.page, takePath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await expect.poll(() => t.page.locator('.lead-import .render-badge').first().textContent(), WORK_TIMEOUT).toBe('Current');
    renderPath = join(t.folder, 'render.wav');
    await exportAs('WAV 24-bit', renderPath);
    expect(exportRequests).toHaveLength(1);
  });

  it('writes the MP3 with one encoder worker per part, from the render the page holds, as one playable file of it', async () => {
    const cores = await t.page.evaluate(() => navigator.hardwareConcurrency || 1);
    const path = join(t.folder, 'long take.mp3');
    // The page has read the render it plays; the export reads it no more.
    await expect.poll(() => renderReads.length > 0 && renderReadsDone.length === renderReads.length, WORK_TIMEOUT).toBe(true);
    const readsBefore = renderReads.length;
    await exportAs('MP3 320 kbps', path);
    expect(renderReads).toHaveLength(readsBefore);
    const render = check('info', renderPath);
    const frames = render.frames as number;
    const planned = mp3Parts(frames, RATE, 320, mp3PartCount(frames / RATE, cores)).length;
    // Two parts, on a machine that leaves the page a core beside them.
    expect(planned).toBe(cores > 2 ? 2 : 1);
    expect(encoders).toHaveLength(planned);
    const scan = scanMp3(new Uint8Array(readFileSync(path)));
    expect([scan.id3, scan.trailing]).toEqual([false, 0]);
    const kinds = new Set(scan.frames.map((f) => `${f.version} L${f.layer} ${f.kbps} ${f.sampleRate} ${f.mode} ${f.tag}`));
    expect([...kinds]).toEqual(['MPEG-1 L3 320 48000 stereo null']);
    const result = check('mp3', path, renderPath);
    expect([result.rate, result.channels]).toEqual([render.rate, render.channels]);
    expect(result.frames).toBeGreaterThanOrEqual(render.frames as number);
    expect(Math.abs(result.rmsDifferenceDb as number)).toBeLessThan(1);
    expect(t.pageErrors).toEqual([]);
  });
});
