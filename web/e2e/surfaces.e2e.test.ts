// The studio as it looks: every floating surface (menus, popups, dialogs, the note popup) at two
// window sizes must take the kit's surface (a see-through popup passes every functional test) and
// lie inside the viewport; at 1280×720 the studio with a lead and a singer must stay usable; and
// the note volume lane must share the roll's time axis, each knob over its note at two zooms.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { analyseLead, importByPath, leadCorrected, workflowStage } from './walk';
import { monoWav16, voiced } from './wav';

/** Sung notes of 0.9 s, a short dip between them. */
function sungLine(sampleRate: number, hertz: readonly number[]): Buffer {
  const perNote = Math.round(sampleRate * 0.9);
  const samples = new Float32Array(perNote * hertz.length);
  let phase = 0;
  samples.forEach((_, frame) => {
    phase += (2 * Math.PI * hertz[Math.floor(frame / perNote)]!) / sampleRate;
    const within = (frame % perNote) / perNote;
    samples[frame] = 0.4 * Math.min(1, within * 12, (1 - within) * 12) * voiced(phase);
  });
  return monoWav16(sampleRate, samples);
}

let vocalPath: string;
let singerPath: string;

const t = useBrowserTest({
  name: 'surfaces',
  files: (folder) => {
    vocalPath = join(folder, 'line.wav');
    singerPath = join(folder, 'second.wav');
    writeFileSync(vocalPath, sungLine(44_100, [220, 261.63, 293.66, 329.63, 392, 329.63, 293.66, 261.63]));
    writeFileSync(singerPath, sungLine(22_050, [329.63, 392, 440, 392, 329.63, 293.66]));
  },
  page: false,
});

interface Viewport {
  width: number;
  height: number;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const boxOf = (locator: Locator): Promise<Box> =>
  locator.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
  });

function expectInside(inner: Box, outer: Box, name: string): void {
  expect(inner.left, `${name} left`).toBeGreaterThanOrEqual(outer.left - 0.5);
  expect(inner.top, `${name} top`).toBeGreaterThanOrEqual(outer.top - 0.5);
  expect(inner.right, `${name} right`).toBeLessThanOrEqual(outer.right + 0.5);
  expect(inner.bottom, `${name} bottom`).toBeLessThanOrEqual(outer.bottom + 0.5);
}

/** The surface is open, opaque and inside the window. */
async function checkSurface(surface: Locator, name: string, viewport: Viewport): Promise<Box> {
  await expect.poll(() => surface.isVisible(), { message: `${name} opens` }).toBe(true);
  const background = await surface.evaluate((element) => getComputedStyle(element).backgroundColor);
  expect(background, `${name} background`).not.toBe('rgba(0, 0, 0, 0)');
  expect(background, `${name} background`).not.toBe('transparent');
  // A colour with an alpha below one lets the page show through.
  expect(background, `${name} background`).not.toMatch(/rgba\(.*, 0(\.\d+)?\)$/);
  const box = await boxOf(surface);
  expectInside(box, { left: 0, top: 0, right: viewport.width, bottom: viewport.height }, name);
  return box;
}

const layer = (page: Page) => page.locator('.floating-layer').last();
const dialog = (page: Page) => page.locator('dialog[open]');
const workspace = (page: Page, name: string) => page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();

async function openStudio(viewport: Viewport): Promise<Page> {
  const page = await t.openPage({ viewport, colorScheme: 'dark' });
  await expect.poll(() => page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
  await importByPath(page, vocalPath, WORK_TIMEOUT);
  await analyseLead(page);
  await workspace(page, 'Piano roll');
  await expect.poll(() => page.locator('g[data-note-id]').count(), WORK_TIMEOUT).toBeGreaterThan(3);
  // Every click resets the wait before the lead's automatic render, so without this it would start
  // at the first pause of a later test, whatever button that test was pressing.
  await leadCorrected(page, WORK_TIMEOUT);
  return page;
}

describe.each([
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
])('floating surfaces at $width×$height', (viewport) => {
  let page: Page;

  // The setup is a test of its own: the walk's waits are expect.poll, which only runs inside a test.
  it('loads and analyses a sung line', async () => {
    page = await openStudio(viewport);
  });

  afterAll(async () => {
    await page?.close();
  });

  it('opens the toolbar menus, the transport popups, the meter popup and a help tip on the kit surface, inside the window', async () => {
    // A loop, dragged across the empty top lane, for the loop range popup.
    const plot = (await page.locator('.roll-plot').boundingBox())!;
    await page.mouse.move(plot.x + 20, plot.y + 4);
    await page.mouse.down();
    await page.mouse.move(plot.x + 120, plot.y + 4, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => page.getByRole('button', { name: 'Loop range', exact: true }).isEnabled()).toBe(true);
    const menus: [string, string][] = [
      ['File', 'File menu'],
      ['Settings', 'Settings menu'],
      ['Markers (0)', 'Markers menu'],
      ['Playback speed', 'playback speed popup'],
      ['Metronome volume', 'metronome volume popup'],
      ['Loop range', 'loop range popup'],
    ];
    for (const [button, name] of menus) {
      await page.getByRole('button', { name: button, exact: true }).click();
      await checkSurface(layer(page), name, viewport);
      await page.keyboard.press('Escape');
      await expect.poll(() => page.locator('.floating-layer').count(), { message: `${name} closes` }).toBe(0);
    }
    await page.getByRole('button', { name: 'Meter 4/4', exact: true }).click();
    await checkSurface(page.getByRole('dialog', { name: 'Meter' }), 'meter popup', viewport);
    await page.getByRole('button', { name: 'Meter 4/4', exact: true }).click();
    await workspace(page, 'Tracks');
    await page.getByRole('button', { name: 'About lead vocal' }).click();
    await checkSurface(layer(page), 'lead help tip', viewport);
    await page.keyboard.press('Escape');
  });

  it('opens the dialogs on the kit surface, inside the window', async () => {
    await page.getByRole('button', { name: '+ Add track' }).click();
    await checkSurface(dialog(page), 'add tracks dialog', viewport);
    await page.getByRole('button', { name: 'Close track controls' }).click();
    await page.getByRole('button', { name: 'Lead vocal settings', exact: true }).first().click();
    await checkSurface(dialog(page), 'track settings dialog', viewport);
    await page.getByRole('button', { name: 'Close track controls' }).click();
    await page.locator('.lead-import').getByRole('button', { name: 'Replace by path…', exact: true }).click();
    await checkSurface(dialog(page), 'path dialog', viewport);
    await page.getByLabel('Audio file path').fill(vocalPath);
    await page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    await expect.poll(() => page.getByRole('heading', { name: 'Preview before import' }).isVisible()).toBe(true);
    await checkSurface(dialog(page), 'preview dialog', viewport);
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog(page).count()).toBe(0);
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await checkSurface(dialog(page), 'export dialog', viewport);
    await page.getByRole('button', { name: 'Close export' }).click();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await checkSurface(dialog(page), 'save prompt', viewport);
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog(page).count()).toBe(0);
  });

  it('opens the note popup by its note, on the kit surface, inside the window', async () => {
    await workspace(page, 'Piano roll');
    const count = await page.locator('g[data-note-id] .note-before').count();
    for (const index of [0, count - 1]) {
      const bar = page.locator('g[data-note-id] .note-before').nth(index);
      const box = (await bar.boundingBox())!;
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await page.mouse.click(at.x, at.y, { button: 'right' });
      const popup = page.locator('.note-popup');
      const placed = await checkSurface(popup, `note popup of note ${index + 1}`, viewport);
      // At the pressed point: its left edge there unless the window's 8 px margin moved it, and
      // below the point when it fits there, else above it, else as near as the window allows.
      const margin = 8;
      const height = placed.bottom - placed.top;
      const width = placed.right - placed.left;
      const left = Math.min(at.x, viewport.width - margin - width);
      expect(Math.abs(placed.left - left), 'popup beside its note').toBeLessThan(2);
      const below = viewport.height - margin - at.y;
      const above = at.y - margin;
      const top = height <= below || below >= above ? Math.min(at.y, viewport.height - margin - height) : Math.max(margin, at.y - height);
      expect(Math.abs(placed.top - top), 'popup by its note').toBeLessThan(2);
      await checkNamesAndIds(page, `note popup of note ${index + 1}`);
      await page.getByRole('button', { name: 'Close note controls' }).click();
      await expect.poll(() => popup.count()).toBe(0);
    }
  });
});

/** Pitch lanes of the shown roll wholly inside both its plot and the workspace, between the toolbar and the transport. */
async function visibleLanes(scope: Locator): Promise<number> {
  const plot = await boxOf(scope.locator('.roll-plot'));
  const window = await boxOf(scope.page().locator('.workspace'));
  const lanes = await scope.locator('.roll-lane-label').evaluateAll((labels) =>
    labels.map((label) => {
      const rect = label.getBoundingClientRect();
      return { top: rect.top, bottom: rect.bottom };
    }),
  );
  return lanes.filter(
    (lane) =>
      lane.top >= Math.max(plot.top, window.top) - 0.5 &&
      lane.bottom <= Math.min(plot.bottom, window.bottom) + 0.5 &&
      lane.bottom - lane.top >= 9,
  ).length;
}

/** Every range input named for assistive technology, and no id twice. */
async function checkNamesAndIds(page: Page, where: string): Promise<void> {
  const ranges = page.locator('input[type="range"]:visible');
  const count = await ranges.count();
  expect(count, `${where}: range inputs (workflow stage ${await workflowStage(page)})`).toBeGreaterThan(0);
  for (let index = 0; index < count; index += 1) {
    const snapshot = await ranges.nth(index).ariaSnapshot();
    expect(snapshot, `${where}: range ${index} named`).toMatch(/^- slider "[^"]+"/);
  }
  const repeated = await page.evaluate(() => {
    const seen = new Map<string, number>();
    for (const element of document.querySelectorAll('[id]')) seen.set(element.id, (seen.get(element.id) ?? 0) + 1);
    return [...seen].filter(([, times]) => times > 1).map(([id]) => id);
  });
  expect(repeated, `${where}: ids repeated`).toEqual([]);
}

describe('the studio at 1280×720 with a lead and a singer', () => {
  const viewport = { width: 1280, height: 720 };
  let page: Page;

  it('loads and analyses the lead', async () => {
    page = await openStudio(viewport);
  });

  afterAll(async () => {
    await page?.close();
  });

  it('shows the lead’s pitch lanes and the volume lane, and the notes table inside the sidebar', async () => {
    const roll = page.locator('.roll-with-notes');
    expect(await visibleLanes(roll), 'lead pitch lanes in view').toBeGreaterThanOrEqual(10);
    const lane = await boxOf(page.locator('.note-volume-plot'));
    expectInside(lane, await boxOf(page.locator('.workspace')), 'volume lane in the workspace');
    expectInside(lane, await boxOf(page.locator('.roll-with-notes .piano-roll')), 'volume lane unscrolled');
    const sidebar = await boxOf(page.getByRole('complementary', { name: 'Notes' }));
    expectInside(await boxOf(page.getByRole('columnheader', { name: 'Decision' })), sidebar, 'Decision column');
    const row = page.locator('table.notes tbody tr').first();
    for (const cell of [row.locator('td').nth(6), row.locator('.note-actions')]) expectInside(await boxOf(cell), sidebar, 'first row');
    for (const name of ['Volume…', 'Override…', 'Leave']) expectInside(await boxOf(row.getByRole('button', { name })), sidebar, name);
  });

  it('keeps the note’s number and times in view while its override editor is open', async () => {
    const row = page.locator('table.notes tbody tr').first();
    await row.getByRole('button', { name: 'Override…' }).click();
    await expect.poll(() => row.locator('.override-editor').isVisible()).toBe(true);
    const scroller = await boxOf(page.locator('.notes-table-scroll'));
    for (const index of [0, 1, 2]) expectInside(await boxOf(row.locator('td').nth(index)), scroller, `cell ${index} beside the editor`);
    expectInside(await boxOf(row.locator('.override-editor')), scroller, 'override editor');
    await row.getByRole('button', { name: 'Cancel' }).click();
  });

  it('adds a singer by path only (no chooser in serve mode) and shows its pitch lanes beside its tuning', async () => {
    await workspace(page, 'Tracks');
    expect(await page.getByRole('button', { name: 'Add vocal track…' }).count()).toBe(0);
    await page.getByRole('button', { name: '+ Add track' }).click();
    expect(await page.getByRole('button', { name: 'Add vocal track…' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await page.getByLabel('Audio file path').fill(singerPath);
    await page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    const editor = page.getByRole('region', { name: 'Editing second' });
    await expect.poll(() => editor.isVisible(), WORK_TIMEOUT).toBe(true);
    expect(await page.locator('#vocal-editor-track').evaluate((element) => element.tagName)).toBe('SELECT');
    await editor.getByRole('button', { name: 'Analyse vocal' }).click();
    await expect.poll(() => editor.locator('g[data-note-id]').count(), WORK_TIMEOUT).toBeGreaterThan(3);
    expect(await visibleLanes(editor), 'singer pitch lanes in view').toBeGreaterThanOrEqual(10);
    const side = await boxOf(editor.locator('.singer-side'));
    expectInside(await boxOf(editor.getByRole('slider', { name: 'Correction amount' })), side, 'singer tuning');
    await checkNamesAndIds(page, 'singer roll');
    await workspace(page, 'Tracks');
    await checkNamesAndIds(page, 'tracks');
  });

  it('shows note gains to one decimal in the field, the lane and the roll', async () => {
    await workspace(page, 'Piano roll');
    await page.getByLabel('Vocal to edit').selectOption({ index: 0 });
    const first = page.locator('table.notes tbody tr').first();
    await first.getByRole('button', { name: 'Volume…' }).click();
    const field = page.getByLabel('Note gain in dB');
    await field.fill('1.24');
    await field.press('Enter');
    await expect.poll(() => field.inputValue()).toBe('1.2');
    const id = await first.getAttribute('data-note-id');
    await expect.poll(() => page.locator(`.lane-knob[data-note-id="${id}"]`).getAttribute('aria-valuetext')).toMatch(/^\+1\.2 dB gain/);
    await expect.poll(() => page.locator('.roll-note-label').first().textContent()).toMatch(/ · \+1\.2 dB$/);
    // The new gain starts the lead's automatic render once the note's preview has played, and while
    // a render holds the studio the notes panel leaves out the note's volume controls, the only
    // slider in view: their names are read once the render is done.
    await leadCorrected(page, WORK_TIMEOUT);
    await checkNamesAndIds(page, 'lead roll with a note selected');
  });
});

describe('note volume lane', () => {
  it('puts every knob within 2 px of its note on the roll at two zoom levels and panned, and none for notes out of view', async () => {
    const page = await openStudio({ width: 1280, height: 720 });
    await expect.poll(() => page.locator('.lane-knob').count(), WORK_TIMEOUT).toBeGreaterThan(3);
    for (const zoom of ['whole song', 'zoomed in', 'panned']) {
      if (zoom === 'zoomed in') {
        await page.getByRole('button', { name: 'Zoom time in' }).click();
        await page.getByRole('button', { name: 'Zoom time in' }).click();
      }
      if (zoom === 'panned') {
        const timeline = page.locator('.roll-timeline');
        const before = await timeline.getAttribute('aria-label');
        const box = (await page.locator('.roll-plot').boundingBox())!;
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel(60, 0);
        await expect.poll(() => timeline.getAttribute('aria-label')).not.toBe(before);
      }
      const plot = (await page.locator('.roll-plot').boundingBox())!;
      const pairs = await page.locator('.lane-knob').evaluateAll((knobs) =>
        knobs.map((knob) => {
          const id = knob.getAttribute('data-note-id')!;
          const box = knob.getBoundingClientRect();
          const bar = document.querySelector(`g[data-note-id="${CSS.escape(id)}"] .note-before`)?.getBoundingClientRect() ?? null;
          return { id, knob: box.left + box.width / 2, note: bar === null ? null : bar.left };
        }),
      );
      expect(pairs.length, zoom).toBeGreaterThan(0);
      for (const pair of pairs) {
        // A note that starts before the view has its knob at the view's left edge.
        const noteX = pair.note === null ? null : Math.max(plot.x, pair.note);
        expect(noteX, `${zoom}: note ${pair.id} drawn on the roll`).not.toBeNull();
        expect(Math.abs(pair.knob - noteX!), `${zoom}: knob of ${pair.id}`).toBeLessThanOrEqual(2);
        expect(pair.knob, `${zoom}: knob of ${pair.id} inside the plot`).toBeLessThanOrEqual(plot.x + plot.width);
      }
      if (zoom !== 'whole song') {
        const notes = await page.locator('g[data-note-id]').count();
        expect(pairs.length, 'knobs only for the notes in view').toBeLessThan(notes + 1);
        expect(pairs.length, 'fewer knobs once zoomed in').toBeLessThan(8);
      }
    }
    // "Show tracks": the roll's window frames the waveforms themselves, not the label column.
    await page.getByRole('button', { name: 'Show tracks' }).click();
    const vocal = await boxOf(page.locator('.track-overview-grid .track-lane[data-kind="vocal"]'));
    const frame = await boxOf(page.locator('.track-overview-frame span'));
    const window = await boxOf(page.locator('.track-overview-nav .vocal-overview-window'));
    expect(frame.left, 'frame over the lanes').toBeGreaterThanOrEqual(vocal.left - 0.5);
    expect(frame.top, 'frame over the vocal waveform').toBeLessThanOrEqual(vocal.top + 0.5);
    expect(frame.bottom, 'frame over the vocal waveform').toBeGreaterThanOrEqual(vocal.bottom - 0.5);
    expect(Math.abs(frame.left - window.left), 'frame starts with the roll').toBeLessThanOrEqual(2);
    expect(Math.abs(frame.right - window.right), 'frame ends with the roll').toBeLessThanOrEqual(2);
    expect(frame.right - frame.left, 'a zoomed roll frames part of the song').toBeLessThan((vocal.right - vocal.left) / 2);
    await page.close();
  });
});
