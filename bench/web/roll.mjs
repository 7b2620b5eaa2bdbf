// Pieces the page benches share: the browser tests' WAV writer loaded into Node, the steps that
// show a workspace and add a singer through the page, and the piano roll's frame-gap measurement
// (the roll zoomed to a span, then panned with sideways wheel steps while the page records the
// times of its animation frames).
import { bundledForNode } from './helpers.mjs';

export const PAN_MS = 10_000;

/** Shows one of the studio's workspaces ("Tracks", "Piano roll", "Chain"). */
export const workspace = (page, name) => page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();

/** Polls `check` until it holds, for at most `timeoutMs`. */
async function polled(page, check, what, timeoutMs = 600_000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await page.waitForTimeout(200)) {
    if (await check()) return;
  }
  throw new Error(`gave up waiting for ${typeof what === 'function' ? what() : what}`);
}

/**
 * Adds a vocal by path as a singer named `name`, analyses it and applies its correction.
 * `until(check, what)` waits for a check to hold: the caller's own, which may say what a long wait
 * waits for, or a plain poll.
 */
export async function addSinger(page, path, name, until = (check, what) => polled(page, check, what)) {
  await workspace(page, 'Tracks');
  await page.getByRole('button', { name: '+ Add track' }).click();
  await page.getByRole('button', { name: 'Add vocal by path…' }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
  const editor = page.getByRole('region', { name: `Editing ${name}` });
  await until(() => editor.isVisible(), `${name}'s editor`);
  const analyse = editor.getByRole('button', { name: 'Analyse vocal' });
  await analyse.click();
  // The button goes once the analysis has started; a caller that measures waits for the commands
  // (analysis, first render, its audio) to settle first.
  await until(async () => !(await analyse.isVisible()), `${name}'s analysis`);
  // A singer is corrected by hand once analysed; an export refuses a singer left unapplied.
  const apply = editor.getByRole('button', { name: 'Apply correction' });
  await until(() => apply.isEnabled().catch(() => false), `${name}'s Apply correction`);
  await apply.click();
}

/** The browser tests' WAV writer, bundled once into a file Node can import. */
export function wavModule(_root, folder) {
  return bundledForNode(folder, 'wav', "export * from './e2e/wav';");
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

