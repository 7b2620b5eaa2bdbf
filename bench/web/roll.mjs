// Pieces the page benches share: the browser tests' WAV writer loaded into Node, and the piano
// roll's frame-gap measurement (the roll zoomed to a span, then panned with sideways wheel steps
// while the page records the times of its animation frames).
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const PAN_MS = 10_000;

/** The browser tests' WAV writer, bundled once into a file Node can import. */
export async function wavModule(root, folder) {
  const esbuild = createRequire(join(root, 'web/package.json'))('esbuild');
  const outfile = join(folder, 'wav.mjs');
  await esbuild.build({
    entryPoints: [join(root, 'web/e2e/wav.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile,
    logLevel: 'error',
  });
  return import(pathToFileURL(outfile).href);
}

export function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function gaps(times) {
  const list = [];
  for (let i = 1; i < times.length; i += 1) list.push(times[i] - times[i - 1]);
  return list.sort((a, b) => a - b);
}

export function describe(name, sorted) {
  return `${name}: ${sorted.length} frames, p50 ${quantile(sorted, 0.5).toFixed(1)} ms, p95 ${quantile(sorted, 0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`;
}

export async function frameGaps(page, during) {
  await page.evaluate(() => {
    window.__frames = [];
    window.__recording = true;
    const tick = (time) => {
      if (!window.__recording) return;
      window.__frames.push(time);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await during();
  return gaps(await page.evaluate(() => {
    window.__recording = false;
    return window.__frames;
  }));
}

async function timeSpan(page) {
  const label = (await page.locator('.roll-timeline').getAttribute('aria-label')) ?? '';
  const match = /from (\d+):(\d+\.\d+) to (\d+):(\d+\.\d+),/.exec(label);
  if (match === null) return null;
  return Number(match[3]) * 60 + Number(match[4]) - (Number(match[1]) * 60 + Number(match[2]));
}

/** Zooms the roll about its middle to the given span with ctrl+wheel steps. */
export async function showSpan(page, span) {
  const box = await page.locator('.roll-plot').boundingBox();
  await page.getByRole('button', { name: 'Fit song' }).click();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let step = 0; step < 10; step += 1) {
    const current = await timeSpan(page);
    if (current === null || Math.abs(current - span) < 0.01) break;
    const delta = Math.max(-300, Math.min(300, Math.log(span / current) / 0.01));
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, delta);
    await page.keyboard.up('Control');
    await page.waitForTimeout(100);
  }
  return timeSpan(page);
}

export async function pan(page) {
  const box = await page.locator('.roll-plot').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const end = Date.now() + PAN_MS;
  let steps = 0;
  while (Date.now() < end) {
    // Back and forth, so the view never rests against either end of the song.
    const direction = Math.floor(steps / 60) % 2 === 0 ? 1 : -1;
    await page.mouse.wheel(40 * direction, 0);
    steps += 1;
  }
  return steps;
}

