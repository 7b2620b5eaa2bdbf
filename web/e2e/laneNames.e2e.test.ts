// The names down the side of the piano roll, for takes that span more than two and a half octaves:
// at 1280×720 their lanes are a few pixels tall, and every name that is written must still be
// whole, at least 9 px and clear of every other, in the lead's roll and a singer's, at three window
// sizes and in both themes; the rest stay named by their titles.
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
      return [{ title: label.title, text, fontPx: Math.min(...fonts), rect, clips }];
    });
    return {
      labels: labels.length,
      titled: labels.filter((label) => /^(\S+ · )?[A-G]#?-?\d$/.test(label.title)).length,
      octaves: labels.filter((label) => label.dataset.octave === 'true' && /C-?\d$/.test(label.title)).length,
      written,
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
  if (column.octaves < 2) problems.push(`${column.octaves} C lanes marked`);
  if (column.written.length < 5) problems.push(`${column.written.length} names written`);
  if (!column.written.some((name) => /(^|· )C-?\d$/.test(name.title))) problems.push('no C named');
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
