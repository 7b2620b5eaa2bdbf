// The names down the side of the piano roll, for takes that span more than two and a half octaves:
// at 1280×720 their lanes are a few pixels tall, and every name that is written must still be
// whole, at least 9 px and clear of every other, in the lead's roll and a singer's, at three window
// sizes and in both themes; the rest stay named by their titles, which a hover anywhere across a
// lane's row shows. In a key with a scale the names keep to the key's lanes and its tonic.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { sungPhrase } from './vocal';
import { addSingerByPath, analyseLead, importByPath, leadCorrected } from './walk';

let leadPath: string;
let singerPath: string;

const t = useBrowserTest({
  name: 'lane-names',
  files: (folder) => {
    leadPath = join(folder, 'wide.wav');
    singerPath = join(folder, 'second.wav');
    // A2 up to E5 and down again, as the lead; G2 to D5 for the singer.
    writeFileSync(leadPath, sungPhrase(44_100, 0.9, [110, 146.83, 196, 261.63, 329.63, 440, 523.25, 659.26, 392, 220]));
    writeFileSync(singerPath, sungPhrase(22_050, 0.9, [98, 130.81, 174.61, 246.94, 349.23, 587.33, 293.66]));
  },
  page: { viewport: { width: 1280, height: 720 }, colorScheme: 'dark' },
});

interface Written {
  title: string;
  /** The lane's mark of the key: "true", "false", or none without a key. */
  inScale: string | undefined;
  text: string;
  fontPx: number;
  rect: { left: number; top: number; right: number; bottom: number };
  /** The boxes around the text that cut off what lies outside them, and whether the text lies inside each. */
  clips: { name: string; inside: boolean }[];
}

interface Column {
  labels: number;
  titled: number;
  octaves: number;
  written: Written[];
  /** Whether the lanes carry degrees of a key with a scale. */
  keyed: boolean;
  /** The tonic's lanes whose line of text would lie inside the column, where an octave is tall enough for a line. */
  tonicsWithRoom: string[];
}

/** Every lane label of the roll in `scope`, and where the text of those that write one is drawn. */
function readColumn(scope: Locator): Promise<Column> {
  return scope.locator('.roll-lane-labels').evaluate((column) => {
    const labels = [...column.querySelectorAll<HTMLElement>('.roll-lane-label')];
    const written = labels.flatMap((label) => {
      const text = (label.textContent ?? '').trim();
      if (text === '') return [];
      const range = document.createRange();
      range.selectNodeContents(label);
      const box = range.getBoundingClientRect();
      const rect = { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
      const clips: { name: string; inside: boolean }[] = [];
      for (let element: Element | null = label; element !== null; element = element.parentElement) {
        const style = getComputedStyle(element);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const outer = element.getBoundingClientRect();
        const inside =
          rect.left >= outer.left - 0.5 &&
          rect.right <= outer.right + 0.5 &&
          rect.top >= outer.top - 0.5 &&
          rect.bottom <= outer.bottom + 0.5;
        clips.push({ name: element.className || element.tagName, inside });
      }
      const fonts = [...label.querySelectorAll('*'), label]
        .filter((element) => (element.textContent ?? '').trim() !== '')
        .map((element) => Number.parseFloat(getComputedStyle(element).fontSize));
      return [{ title: label.title, inScale: label.dataset.inScale, text, fontPx: Math.min(...fonts), rect, clips }];
    });
    const outer = column.getBoundingClientRect();
    const laneHeight = outer.height / labels.length;
    const tonicsWithRoom = labels.filter((label) => {
      const box = label.getBoundingClientRect();
      const centre = (box.top + box.bottom) / 2;
      return label.dataset.degree === '0' && laneHeight * 12 >= 11 && centre - 5 >= outer.top + 0.5 && centre + 5 <= outer.bottom - 0.5;
    });
    return {
      labels: labels.length,
      titled: labels.filter((label) => /^(\S+ · )?[A-G]#?-?\d$/.test(label.title)).length,
      octaves: labels.filter((label) => label.dataset.octave === 'true' && /C-?\d$/.test(label.title)).length,
      written,
      keyed: labels.some((label) => label.dataset.degree !== undefined),
      tonicsWithRoom: tonicsWithRoom.map((label) => label.title),
    };
  });
}

function overlap(a: Written['rect'], b: Written['rect']): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** What is wrong with the names written in the roll in `scope`: none missing, cut off, small or in each other's way. */
async function nameProblems(scope: Locator, minLanes: number): Promise<string[]> {
  const column = await readColumn(scope);
  const problems: string[] = [];
  if (column.labels < minLanes) problems.push(`${column.labels} lanes, fewer than ${minLanes}`);
  if (column.titled !== column.labels) problems.push(`${column.labels - column.titled} lanes not titled with their name`);
  // Two octaves' lanes hold two C lanes at least.
  if (column.octaves < Math.min(2, Math.floor(column.labels / 12))) problems.push(`${column.octaves} C lanes marked`);
  if (column.written.length < 5) problems.push(`${column.written.length} names written`);
  if (column.keyed) {
    // Where not every lane can be named, the names keep to the key, and every tonic with room has one.
    if (column.written.length < column.labels) {
      for (const name of column.written) if (name.inScale === 'false') problems.push(`${name.title} named, out of the key`);
    }
    for (const title of column.tonicsWithRoom) if (!column.written.some((name) => name.title === title)) problems.push(`tonic ${title} unnamed`);
    if (column.tonicsWithRoom.length === 0) problems.push('no tonic with room');
  } else if (!column.written.some((name) => /(^|· )C-?\d$/.test(name.title))) problems.push('no C named');
  for (const name of column.written) {
    if (name.fontPx < 9) problems.push(`${name.title} at ${name.fontPx} px`);
    if (!(name.rect.bottom > name.rect.top)) problems.push(`${name.title} not drawn`);
    for (const clip of name.clips) if (!clip.inside) problems.push(`${name.title} cut off by ${clip.name}`);
  }
  for (const [i, a] of column.written.entries()) {
    for (const b of column.written.slice(i + 1)) if (overlap(a.rect, b.rect)) problems.push(`${a.title} over ${b.title}`);
  }
  return problems;
}

/** The names read; the column follows a change of window size within a frame or two. */
async function expectReadableNames(scope: Locator, where: string): Promise<void> {
  await expect.poll(() => nameProblems(scope, 30), { message: where, timeout: 5_000 }).toEqual([]);
}

/**
 * The unnamed lanes wholly in the column for which a hover somewhere across their row, over the
 * label column's right side where the names beside them run over it, finds another lane's title.
 */
async function hoverMisses(page: Page, scope: Locator): Promise<string[]> {
  const rows = await scope.locator('.roll-lane-labels').evaluate((column) => {
    const outer = column.getBoundingClientRect();
    return [...column.querySelectorAll<HTMLElement>('.roll-lane-label')].flatMap((label) => {
      const box = label.getBoundingClientRect();
      if ((label.textContent ?? '').trim() !== '' || box.top < outer.top || box.bottom > outer.bottom) return [];
      return [{ title: label.title, top: box.top, height: box.height, right: box.right }];
    });
  });
  const misses: string[] = [];
  for (const row of rows) {
    for (const x of [row.right - 8, row.right - 22]) {
      for (const share of [0.2, 0.5, 0.8]) {
        await page.mouse.move(x, row.top + share * row.height);
        const found = await page.evaluate(() => [...document.querySelectorAll(':hover')].at(-1)?.closest<HTMLElement>('.roll-lane-label')?.title ?? 'no lane');
        if (found !== row.title) misses.push(`${row.title} shows ${found}`);
      }
    }
  }
  await page.mouse.move(0, 0);
  return [...new Set(misses)];
}

const SIZES = [
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
  { width: 1180, height: 900 },
];

/** At each window size and in both themes the names read, and a picture of each is kept. */
async function acrossSizes(page: Page, scope: Locator, who: string): Promise<void> {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const colorScheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
      await page.mouse.move(0, 0);
      await expectReadableNames(scope, `${who} at ${size.width}×${size.height}, ${colorScheme}`);
      await page.screenshot({ path: t.picture(`lane-names-${who}-${size.width}x${size.height}-${colorScheme}.png`) });
    }
    expect(await hoverMisses(page, scope), `hovers over ${who}’s lanes at ${size.width}×${size.height}`).toEqual([]);
  }
  await page.setViewportSize(SIZES[0]!);
}

const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();

describe('lane names of a wide take', () => {
  it('writes readable names in the lead’s roll at 1280×720', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await importByPath(t.page, leadPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await workspace('Piano roll');
    await expect.poll(() => t.page.locator('g[data-note-id]').count(), WORK_TIMEOUT).toBeGreaterThan(6);
    await leadCorrected(t.page, WORK_TIMEOUT);
    await expectReadableNames(t.page.locator('.roll-with-notes'), 'lead at 1280×720');
    expect(t.pageErrors).toEqual([]);
  });

  it('keeps them readable at 1920×1080 and 1180×900, in both themes', async () => {
    await acrossSizes(t.page, t.page.locator('.roll-with-notes'), 'lead');
    expect(t.pageErrors).toEqual([]);
  });

  it('names the lanes of a chosen key whose tonic is not C, its tonic among them, zoomed in and out', async () => {
    await workspace('Tracks');
    const badge = t.page.locator('.lead-import .render-badge').first();
    await t.page.locator('#key').selectOption('E');
    await t.page.locator('#scale').selectOption('major');
    // The new key corrects the lead again a moment later; the render is waited through, not a time.
    let left = false;
    await expect
      .poll(async () => {
        const state = await badge.textContent();
        if (state !== 'Current') left = true;
        return left && state === 'Current';
      }, WORK_TIMEOUT)
      .toBe(true);
    await workspace('Piano roll');
    const roll = t.page.locator('.roll-with-notes');
    await expect.poll(() => roll.locator('.roll-lane-label[data-degree="0"]').first().getAttribute('title')).toMatch(/^Do · E\d$/);
    await acrossSizes(t.page, roll, 'lead-e-major');
    for (const [button, times] of [['Zoom pitch out', 1], ['Zoom pitch in', 2]] as const) {
      for (let i = 0; i < times; i += 1) await t.page.getByRole('button', { name: button }).click();
      for (const colorScheme of ['light', 'dark'] as const) {
        await t.page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
        await t.page.mouse.move(0, 0);
        await expect.poll(() => nameProblems(roll, 6), { message: `after ${button}, ${colorScheme}`, timeout: 5_000 }).toEqual([]);
        await t.page.screenshot({ path: t.picture(`lane-names-lead-e-major-${button.replaceAll(' ', '-').toLowerCase()}-${colorScheme}.png`) });
      }
      expect(await hoverMisses(t.page, roll), `hovers after ${button}`).toEqual([]);
    }
    await t.page.getByRole('button', { name: 'Fit pitch' }).click();
    expect(t.pageErrors).toEqual([]);
  });

  it('writes readable names in a singer’s roll', async () => {
    await addSingerByPath(t.page, singerPath, 'second', WORK_TIMEOUT);
    const editor = t.page.getByRole('region', { name: 'Editing second' });
    await expect.poll(() => editor.isVisible(), WORK_TIMEOUT).toBe(true);
    await editor.getByRole('button', { name: 'Analyse vocal' }).click();
    await expect.poll(() => editor.locator('g[data-note-id]').count(), WORK_TIMEOUT).toBeGreaterThan(4);
    await acrossSizes(t.page, editor, 'singer');
    expect(t.pageErrors).toEqual([]);
  });
});
