// The piano roll in a real browser against `varelune --serve`, tried as a new user would: a sung
// line imported by typed path and analysed, then notes dragged, resized, clicked, split, rejoined
// and undone, and the view zoomed and panned with the wheel.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { importByPath } from './walk';
import { monoWav16, voiced } from './wav';

/** A sung line: one note per pitch, each a little sharp with a light vibrato. */
function sungLine(sampleRate: number, noteSeconds: number, hertz: readonly number[]): Buffer {
  const perNote = Math.round(sampleRate * noteSeconds);
  const samples = new Float32Array(perNote * hertz.length);
  let phase = 0;
  samples.forEach((_, frame) => {
    const t = frame / sampleRate;
    const cents = 20 + 10 * Math.sin(2 * Math.PI * 5.5 * t);
    phase += (2 * Math.PI * hertz[Math.floor(frame / perNote)]! * 2 ** (cents / 1200)) / sampleRate;
    const within = (frame % perNote) / perNote;
    // A short dip between notes keeps them apart for the note finder.
    samples[frame] = 0.4 * Math.min(1, within * 12, (1 - within) * 12) * voiced(phase);
  });
  return monoWav16(sampleRate, samples);
}

/** "01:16.800" to seconds. */
function seconds(clock: string): number {
  const [minutes, rest] = clock.split(':');
  return Number(minutes) * 60 + Number(rest);
}

let vocalPath: string;

const t = useBrowserTest({
  name: 'roll',
  files: (folder) => {
    vocalPath = join(folder, 'line.wav');
    // A, C, D, E, G, E, D, C: eight notes of 0.9 s, 7.2 s in all.
    writeFileSync(vocalPath, sungLine(44_100, 0.9, [220, 261.63, 293.66, 329.63, 392, 329.63, 293.66, 261.63]));
  },
  page: { viewport: { width: 1280, height: 900 }, colorScheme: 'dark' },
});

const stage = () => t.page.locator('.app').getAttribute('data-workflow-stage');
const status = () => t.page.locator('.piano-roll-status').textContent();
const plot = () => t.page.locator('.roll-plot');
const note = (id: string) => t.page.locator(`g[data-note-id="${id}"]`);
const settled = () => expect.poll(stage, WORK_TIMEOUT).toBe('review');

/** The time view as the timeline's label states it. */
async function timeView(): Promise<{ start: number; end: number }> {
  const label = (await t.page.locator('.roll-timeline').getAttribute('aria-label')) ?? '';
  const match = /from (\S+) to (\S+),/.exec(label);
  if (match === null) throw new Error(`no time view in "${label}"`);
  return { start: seconds(match[1]!), end: seconds(match[2]!) };
}

/** A note's effective span, from its title. */
async function noteSpan(id: string): Promise<{ start: number; end: number }> {
  const title = (await note(id).locator('title').first().textContent()) ?? '';
  const match = /· (\d+:\d+\.\d+)–(\d+:\d+\.\d+)/.exec(title);
  if (match === null) throw new Error(`no span in "${title}"`);
  return { start: seconds(match[1]!), end: seconds(match[2]!) };
}

/** The screen point of a time, at the vertical middle of a shape. */
async function pointAt(time: number, shape: Locator): Promise<{ x: number; y: number }> {
  const box = (await plot().boundingBox())!;
  const { start, end } = await timeView();
  const bar = (await shape.boundingBox())!;
  return { x: box.x + ((time - start) / (end - start)) * box.width, y: bar.y + bar.height / 2 };
}

async function noteIds(): Promise<string[]> {
  return t.page.locator('g[data-note-id]').evaluateAll((groups) => groups.map((g) => g.getAttribute('data-note-id')!));
}

describe('piano roll', () => {
  let ids: string[];

  it('imports a vocal by path and analyses it from the roll', async () => {
    await expect.poll(() => t.page.locator('.shell-status .shell-text').textContent(), WORK_TIMEOUT).toContain('Desktop shell connected');
    await importByPath(t.page, vocalPath, WORK_TIMEOUT);
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Piano roll' }).click();
    await t.page.getByRole('button', { name: 'Analyse vocal' }).click();
    await settled();
    ids = await noteIds();
    expect(ids.length).toBeGreaterThanOrEqual(6);
    expect(t.pageErrors).toEqual([]);
  });

  it('drags a note up two lanes: its target bar and status show, and the render follows', async () => {
    const id = ids[1]!;
    const bar = note(id).locator('.note-after');
    const box = (await bar.boundingBox())!;
    const laneHeight = (await plot().boundingBox())!.height / (await t.page.locator('.roll-lane-label').count());
    const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await t.page.mouse.move(from.x, from.y);
    await t.page.mouse.down();
    await t.page.mouse.move(from.x, from.y - laneHeight, { steps: 4 });
    await t.page.mouse.move(from.x, from.y - 2 * laneHeight, { steps: 4 });
    await t.page.mouse.up();
    // C4 sung a little sharp, moved up to D4.
    await expect.poll(status).toBe('Target D4.');
    await expect.poll(() => note(id).locator('.note-drag-target title').textContent()).toBe('Your target: D4');
    await expect.poll(stage, WORK_TIMEOUT).not.toBe('review');
    await settled();
    await expect.poll(() => note(id).locator('title').first().textContent(), WORK_TIMEOUT).toContain('measured after: D4');
  });

  it('drags the end handle of a selected note: "Note length changed."', async () => {
    const id = ids[3]!;
    const bar = note(id).locator('.note-after');
    const box = (await bar.boundingBox())!;
    await t.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const handle = t.page.locator(`.note-selected-outline[data-note-id="${id}"] [data-note-edge="end"]`);
    const edge = (await handle.boundingBox())!;
    const x = edge.x + edge.width / 2;
    const y = edge.y + edge.height / 2;
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    await t.page.mouse.move(x - 30, y, { steps: 5 });
    await t.page.mouse.up();
    await expect.poll(status).toBe('Note length changed.');
    // The length is fitted between the neighbours first, then renders.
    await expect.poll(stage, WORK_TIMEOUT).not.toBe('review');
    await settled();
  });

  it('takes a 3 px wiggle on a note as a click: selected and sought, no edit', async () => {
    const id = ids[5]!;
    const before = await t.page.locator('.time-display').textContent();
    const box = (await note(id).locator('.note-after').boundingBox())!;
    const x = box.x + box.width / 3;
    const y = box.y + box.height / 2;
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    await t.page.mouse.move(x + 3, y + 2);
    await t.page.mouse.move(x + 1, y - 2);
    await t.page.mouse.up();
    await expect.poll(() => note(id).getAttribute('data-note-selected')).toBe('true');
    await expect.poll(() => t.page.locator('.time-display').textContent()).not.toBe(before);
    expect(await status()).toBe('');
    expect(await stage()).toBe('review');
  });

  it('zooms time by e about the pointer with ctrl+wheel, and pitch over the lane labels', async () => {
    const before = await timeView();
    const box = (await plot().boundingBox())!;
    const fraction = 0.4;
    const anchor = before.start + fraction * (before.end - before.start);
    await t.page.mouse.move(box.x + fraction * box.width, box.y + box.height / 2);
    await t.page.keyboard.down('Control');
    await t.page.mouse.wheel(0, -100);
    await t.page.keyboard.up('Control');
    await expect.poll(async () => (await timeView()).end - (await timeView()).start).toBeCloseTo((before.end - before.start) / Math.E, 2);
    const after = await timeView();
    expect(after.start + fraction * (after.end - after.start)).toBeCloseTo(anchor, 2);

    const lanes = await t.page.locator('.roll-lane-label').count();
    const labels = (await t.page.locator('.roll-lane-labels').boundingBox())!;
    await t.page.mouse.move(labels.x + labels.width / 2, labels.y + labels.height / 2);
    await t.page.keyboard.down('Control');
    await t.page.mouse.wheel(0, -100);
    await t.page.keyboard.up('Control');
    await expect.poll(() => t.page.locator('.roll-lane-label').count()).toBeLessThan(lanes);
    expect(await timeView()).toEqual(after);
  });

  it('pans with a sideways wheel and stops following the playhead', async () => {
    const before = await timeView();
    const box = (await plot().boundingBox())!;
    await t.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await t.page.mouse.wheel(120, 0);
    await expect.poll(async () => (await timeView()).start).toBeGreaterThan(before.start);
    expect(await t.page.evaluate(() => localStorage.getItem('varelune.followPlayhead'))).toBe('off');
    expect(await t.page.getByRole('button', { name: 'Follow playhead' }).getAttribute('aria-pressed')).toBe('false');
    await t.page.getByRole('button', { name: 'Fit song' }).click();
  });

  it('refuses S 30 ms into a note, splits mid-note, rejoins with M and undoes with Ctrl+Z', async () => {
    const id = ids[2]!;
    const span = await noteSpan(id);
    const bar = note(id).locator('.note-after');
    const early = await pointAt(span.start + 0.03, bar);
    await t.page.mouse.click(early.x, early.y);
    await expect.poll(() => note(id).getAttribute('data-note-selected')).toBe('true');
    await t.page.keyboard.press('s');
    expect(await noteIds()).toEqual(ids);
    await t.page.mouse.click(early.x, early.y, { button: 'right' });
    const menu = t.page.getByRole('dialog', { name: /Note controls/ });
    await menu.getByRole('button', { name: 'More actions' }).click();
    expect(await menu.getByRole('button', { name: 'Split at playhead' }).getAttribute('title')).toBe(
      'Split inside the note, at least 40 ms from either end.',
    );
    await t.page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);

    const middle = await pointAt((span.start + span.end) / 2, bar);
    await t.page.mouse.click(middle.x, middle.y);
    await t.page.keyboard.press('s');
    await expect.poll(status).toMatch(/^Split into 3a and 3b at \d+:\d+\.\d+\. The full track updates when correction is applied\.$/);
    await expect.poll(noteIds).toContain(`${id}:a`);
    expect(await noteIds()).toContain(`${id}:b`);
    // Editing waits while the split renders.
    await settled();

    const first = note(`${id}:a`).locator('.note-before');
    const box = (await first.boundingBox())!;
    await t.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await t.page.keyboard.press('m');
    await expect.poll(status).toBe('Rejoined into 3. The full track updates when correction is applied.');
    await expect.poll(noteIds).toEqual(ids);
    // The rejoin renders too, and an undo pressed while it renders is not taken.
    await settled();

    await t.page.keyboard.press('Control+z');
    await expect.poll(noteIds).toContain(`${id}:a`);
    await settled();
    expect(t.pageErrors).toEqual([]);
  });

  it('keeps the edited note in view while its audition plays, with following on', async () => {
    const follow = t.page.getByRole('button', { name: 'Follow playhead' });
    if ((await follow.getAttribute('aria-pressed')) !== 'true') await follow.click();
    // A view of a quarter of the song about the playhead, which the split above left mid-song.
    await t.page.getByRole('button', { name: 'Zoom time in' }).click();
    await t.page.getByRole('button', { name: 'Zoom time in' }).click();
    const range = async () => /from \S+ to \S+,/.exec((await t.page.locator('.roll-timeline').getAttribute('aria-label')) ?? '')?.[0];
    const before = await range();
    const plotBox = (await plot().boundingBox())!;
    const bars = await t.page.locator('g[data-note-id][data-editable="true"] .note-after').all();
    let box: { x: number; y: number; width: number; height: number } | null = null;
    for (const bar of bars) {
      const candidate = await bar.boundingBox();
      if (candidate !== null && candidate.width > 10 && candidate.x > plotBox.x && candidate.x + candidate.width < plotBox.x + plotBox.width) box = candidate;
    }
    expect(box).not.toBeNull();
    // The roll's view and whether anything plays, on every frame from the drag until its audition has ended.
    const watched = t.page.evaluate(
      () =>
        new Promise<{ range: string; playing: boolean }[]>((done) => {
          const seen: { range: string; playing: boolean }[] = [];
          const until = performance.now() + 60_000;
          const frame = () => {
            const label = document.querySelector('.roll-timeline')?.getAttribute('aria-label') ?? '';
            const playing = document.querySelector('button[aria-label="Pause"]') !== null;
            seen.push({ range: /from \S+ to \S+,/.exec(label)?.[0] ?? label, playing });
            if ((seen.some((entry) => entry.playing) && !playing) || performance.now() > until) done(seen);
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
    );
    const laneHeight = plotBox.height / (await t.page.locator('.roll-lane-label').count());
    const from = { x: box!.x + box!.width / 2, y: box!.y + box!.height / 2 };
    await t.page.mouse.move(from.x, from.y);
    await t.page.mouse.down();
    await t.page.mouse.move(from.x, from.y - laneHeight, { steps: 4 });
    await t.page.mouse.up();
    const seen = await watched;
    expect(seen.filter((entry) => entry.playing).length).toBeGreaterThan(0);
    expect(new Set(seen.map((entry) => entry.range))).toEqual(new Set([before]));
    await settled();
    await t.page.getByRole('button', { name: 'Fit song' }).click();
    expect(t.pageErrors).toEqual([]);
  });

  it('puts the full notes panel aside at 1280×720 while a note’s menu is open, and brings it back once the menu closes', async () => {
    await t.page.setViewportSize({ width: 1280, height: 720 });
    const sidebar = t.page.getByRole('complementary', { name: 'Notes' });
    const volume = sidebar.getByRole('group', { name: 'Volume' });
    const chooser = t.page.locator('#notes-panel-chooser');
    const box = (await note(ids[1]!).locator('.note-after').boundingBox())!;
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await t.page.mouse.click(at.x, at.y);
    await expect.poll(() => volume.isVisible()).toBe(true);
    expect(await chooser.isVisible()).toBe(true);
    await t.page.mouse.click(at.x, at.y, { button: 'right' });
    const menu = t.page.getByRole('dialog', { name: /Note controls/ });
    await expect.poll(() => menu.getByRole('group', { name: 'Volume' }).isVisible()).toBe(true);
    // Only the menu's own volume shows; the chooser stays in the page, hidden.
    expect(await volume.count()).toBe(0);
    expect(await chooser.count()).toBe(1);
    expect(await chooser.isVisible()).toBe(false);
    expect(await sidebar.getByText('Select a note to adjust its volume.', { exact: false }).isVisible()).toBe(false);
    await t.page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await volume.isVisible()).toBe(true);
    expect(await chooser.isVisible()).toBe(true);
    await t.page.setViewportSize({ width: 1280, height: 900 });
    expect(t.pageErrors).toEqual([]);
  });

  it('draws the roll in both themes and keeps a picture of each', async () => {
    for (const colorScheme of ['light', 'dark'] as const) {
      await t.page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
      await t.page.mouse.move(0, 0);
      await t.page.screenshot({ path: t.picture(`roll-${colorScheme}.png`) });
    }
    expect(t.pageErrors).toEqual([]);
  });
});
