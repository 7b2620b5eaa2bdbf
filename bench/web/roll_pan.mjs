#!/usr/bin/env node
// The piano roll's panning smoothness, run by hand with
//   VARELUNE_BINARY=build/app/varelune node bench/web/roll_pan.mjs
// (after building varelune and `npm ci` in web/). A generated 600 s vocal of 2,000 notes is
// imported and analysed through serve mode; the roll is shown at a 30 s span, then a 120 s span,
// and sideways wheel steps are sent back to back for 10 s while the page records the times of its
// animation frames. Goal: the 95th percentile gap between frames at most 1.25 × the idle page's
// median gap, measured the same way. ROLL_PAN_TRACE=folder traces the pan at each span in Chromium
// into that folder and prints where the page's threads spent the time; ROLL_PAN_SHOTS=folder
// keeps a picture of the roll at each span, in the light and the dark theme. ROLL_PAN_VOCALS=16
// adds fifteen more such vocals (each its own line), analysed and corrected, before the first
// vocal's roll is measured: the roll with a song's worth of tracks loaded.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './serve.mjs';
import { addSinger, describe, frameGaps, pan, quantile, showSpan, wavModule, workspace } from './roll.mjs';
import { threadTotals, traced } from './trace.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');
const binary = process.env.VARELUNE_BINARY ?? join(root, 'build/app/varelune');
const chromiumPath = process.env.VARELUNE_CHROMIUM ?? '/usr/bin/chromium';

const SAMPLE_RATE = 22_050;
const NOTE_SECONDS = 0.3;
const NOTES = 2_000;
// A sung line that moves by a semitone or more from note to note.
const LINE = [57, 59, 60, 62, 64, 65, 67, 65, 64, 62, 60, 59];
const IDLE_MS = 5_000;

/** A vocal singing the line `shift` semitones up. */
function vocal(wav, shift = 0) {
  const perNote = Math.round(SAMPLE_RATE * NOTE_SECONDS);
  const samples = new Float32Array(perNote * NOTES);
  let phase = 0;
  samples.forEach((_, frame) => {
    const index = Math.floor(frame / perNote);
    phase += (2 * Math.PI * 440 * 2 ** ((LINE[index % LINE.length] + shift + 0.2 - 69) / 12)) / SAMPLE_RATE;
    const within = (frame % perNote) / perNote;
    samples[frame] = 0.4 * Math.min(1, within * 12, (1 - within) * 12) * wav.voiced(phase);
  });
  return wav.monoWav16(SAMPLE_RATE, samples);
}

const folder = mkdtempSync(join(tmpdir(), 'varelune-roll-pan-'));
const path = join(folder, 'long-line.wav');
const wav = await wavModule(root, folder);
writeFileSync(path, vocal(wav));
const VOCALS = Math.min(16, Math.max(1, Number(process.env.ROLL_PAN_VOCALS ?? 1)));
const singerPaths = Array.from({ length: VOCALS - 1 }, (_, index) => {
  const singer = join(folder, `singer${String(index + 1).padStart(2, '0')}.wav`);
  writeFileSync(singer, vocal(wav, (index % 5) - 2));
  return singer;
});

const { url, child } = await serve(binary);
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(60_000);
  await page.goto(url);
  await page.getByRole('button', { name: 'Import a vocal…' }).click();
  await page.locator('.lead-import').getByRole('button', { name: 'By path…', exact: true }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Preview this file', exact: true }).click();
  await page.getByRole('button', { name: 'Import this WAV', exact: true }).click({ timeout: 600_000 });
  await page.locator('.app[data-workflow-stage="imported"]').waitFor({ timeout: 600_000 });
  await page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Piano roll' }).click();
  const started = Date.now();
  await page.getByRole('button', { name: 'Analyse vocal' }).click();
  await page.locator('.app[data-workflow-stage="review"]').waitFor({ timeout: 600_000 });
  // The corrected curve is half of what the roll draws: wait for the first render to be measured.
  await page.locator('.roll-timeline[aria-label*="corrected pitch visible"]').waitFor({ timeout: 600_000 });
  const notes = await page.locator('.roll-timeline').getAttribute('aria-label');
  console.log(`analysed and rendered in ${((Date.now() - started) / 1000).toFixed(1)} s: ${notes}`);

  if (singerPaths.length > 0) {
    const from = Date.now();
    for (const singer of singerPaths) await addSinger(page, singer, singer.split('/').pop().replace('.wav', ''));
    await workspace(page, 'Piano roll');
    await page.getByLabel('Vocal to edit').selectOption({ index: 0 }, { timeout: 600_000 });
    await page.locator('g[data-note-id]').first().waitFor();
    // The singers' renders and their audio settle before the page is measured.
    await page.waitForTimeout(10_000);
    console.log(`${singerPaths.length} more vocals added, analysed and corrected in ${((Date.now() - from) / 1000).toFixed(1)} s`);
  }
  const follow = page.getByRole('button', { name: 'Follow playhead' });
  if ((await follow.getAttribute('aria-pressed')) === 'true') await follow.click();
  await page.mouse.move(0, 0);
  const idle = await frameGaps(page, () => page.waitForTimeout(IDLE_MS));
  console.log(describe('idle page', idle));
  const goal = 1.25 * quantile(idle, 0.5);
  for (const span of [30, 120]) {
    const shown = await showSpan(page, span);
    if (process.env.ROLL_PAN_SHOTS !== undefined) {
      const chosen = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      for (const theme of ['light', 'dark']) {
        await page.evaluate((name) => document.documentElement.setAttribute('data-theme', name), theme);
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(process.env.ROLL_PAN_SHOTS, `roll-${span}s-${theme}.png`) });
      }
      await page.evaluate((name) => (name === null ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', name)), chosen);
    }
    let steps = 0;
    const measure = () =>
      frameGaps(page, async () => {
        steps = await pan(page);
      });
    const trace = process.env.ROLL_PAN_TRACE === undefined ? null : join(process.env.ROLL_PAN_TRACE, `pan-${span}s.json`);
    const panning = trace === null ? await measure() : await traced(browser, page, trace, measure);
    const p95 = quantile(panning, 0.95);
    console.log(
      `${describe(`${span} s span (shown ${shown?.toFixed(1)} s), ${steps} wheel steps`, panning)}; goal p95 ≤ ${goal.toFixed(1)} ms: ${p95 <= goal ? 'met' : 'missed'}`,
    );
    if (trace !== null) console.log(`where the time went (${trace}):\n${threadTotals(trace).join('\n')}`);
  }
} finally {
  await browser.close();
  child.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
}
