// A song with a singer on the studio's small screens, and a vocal on the phone page, tried as a new
// user would against `varelune --serve`: a lead and a singer over an instrumental at 96 BPM in
// G major (clicks under a chord progression). The detected grid and a G major key go to the lead;
// the singer added afterwards keeps both through its analysis. At 1280×720 the roll, its chords
// and its note volume lane fit the workspace with a singer loaded; at 1180×900 the chords keep
// their numerals and the notes table its times. On a 390×844 phone a new vocal's notes show at
// once, and applying the correction keeps them there.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { addChords, addClicks, addMelody, eFlatProgression } from '../src/testing/songSignals';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { analyseLead, importByPath, leadCorrected } from './walk';
import { monoWav16, wav16 } from './wav';

const RATE = 22_050;
const BPM = 96;
const BAR = (4 * 60) / BPM;
const SECONDS = 40;

/** The E♭ major progression four semitones up: G major, a chord a bar from 0.5 s. */
function gMajor() {
  const bars = Math.floor((SECONDS - 1.5) / BAR);
  return eFlatProgression(bars, BAR, 0.5).map((chord) => ({ ...chord, root: (chord.root + 4) % 12 }));
}

function writeSong(folder: string): void {
  const chords = gMajor();
  const lead = new Float32Array(SECONDS * RATE);
  addMelody(lead, RATE, chords, 0.3);
  // The singer a fifth above the lead's line.
  const singer = new Float32Array(SECONDS * RATE);
  addMelody(singer, RATE, chords.map((chord) => ({ ...chord, root: (chord.root + 7) % 12 })), 0.25);
  const band = new Float32Array(SECONDS * RATE);
  addChords(band, RATE, chords);
  addClicks(band, { rate: RATE, seconds: SECONDS, bpm: BPM, firstBeat: 0.5, beatsPerBar: 4, firstDownbeat: 0, level: 0.3 });
  writeFileSync(join(folder, 'lead.wav'), monoWav16(RATE, lead));
  writeFileSync(join(folder, 'alto.wav'), monoWav16(RATE, singer));
  writeFileSync(join(folder, 'band.wav'), wav16(RATE, [band, band.map((value) => value * 0.8)]));
}

/** How many chord numerals are shown. */
const numerals = (page: Page) =>
  page.locator('.chord-numeral').evaluateAll((spans) => spans.filter((element) => (element as HTMLElement).offsetWidth > 0).length);

/** Top and bottom of an element on screen. */
async function span(locator: Locator): Promise<{ top: number; bottom: number }> {
  const box = (await locator.boundingBox())!;
  return { top: box.y, bottom: box.y + box.height };
}

/** The elements of `selector` whose text does not fit inside them, by their text. */
function cutTexts(page: Page, selector: string): Promise<string[]> {
  return page.locator(selector).evaluateAll((elements) =>
    elements
      .filter((element) => element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1)
      .map((element) => element.textContent ?? ''),
  );
}

describe('a song with a singer in the studio', () => {
  const t = useBrowserTest({ name: 'song-layout', files: writeSong, page: { viewport: { width: 1280, height: 720 } } });
  const editor = () => t.page.getByRole('region', { name: 'Editing alto' });
  const chooseVocal = (label: string) => t.page.locator('#vocal-editor-track').selectOption({ label });

  it('gives the lead the detected grid and a G major key, then adds and analyses a singer that keeps both', async () => {
    await expect.poll(() => t.page.locator('.shell-status .shell-text').textContent()).toContain('Desktop shell connected');
    await importByPath(t.page, join(t.folder, 'lead.wav'), WORK_TIMEOUT);
    await analyseLead(t.page);
    await leadCorrected(t.page, WORK_TIMEOUT);
    await t.page.locator('.backing-panel').getByRole('button', { name: 'By path…' }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, 'band.wav'));
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    const use = t.page.getByRole('button', { name: 'Use as backing track' });
    await expect.poll(() => use.isEnabled()).toBe(true);
    await use.click();
    await t.page.getByRole('button', { name: 'Select Instrumental' }).click();
    const grid = t.page.locator('.beat-grid');
    await expect.poll(() => grid.locator('.disclosure-summary').textContent()).toContain(`${BPM} BPM`);
    await grid.locator('.disclosure-summary').click();
    await grid.getByRole('button', { name: 'Use detected grid' }).click();
    await expect.poll(() => t.page.locator('#rhythm-bpm').inputValue()).toBe(String(BPM));
    const panel = t.page.locator('.tracks-selected-panel');
    await panel.locator('#key').selectOption('G');
    await panel.locator('#scale').selectOption('major');
    // The new key corrects the lead again a moment later, and a singer cannot be added while that
    // render runs: a click landing just as it starts would be lost, so the lead is current first.
    const leadRow = t.page.locator('.tracks-header-title', { has: t.page.getByRole('button', { name: 'Select Lead vocal' }) });
    await expect.poll(() => leadRow.locator('.render-badge').textContent(), WORK_TIMEOUT).toBe('Current');

    await t.page.getByRole('button', { name: '+ Add track' }).click();
    await t.page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, 'alto.wav'));
    await t.page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    await expect.poll(() => editor().isVisible()).toBe(true);
    const key = async () => [await editor().locator('#key').inputValue(), await editor().locator('#scale').inputValue()];
    expect(await key()).toEqual(['G', 'major']);
    const analyse = editor().getByRole('button', { name: 'Analyse vocal' });
    await analyse.click();
    await expect.poll(() => analyse.isVisible()).toBe(false);
    await expect.poll(() => editor().locator('.pitch-lane [data-note-id]').count()).toBeGreaterThan(0);
    expect(await key()).toEqual(['G', 'major']);
    // The singer's bars and beats are its own grid, the lead's when it was added.
    await editor().getByRole('button', { name: 'Bars & beats' }).click();
    expect(await editor().locator('.piano-roll-editor-options').textContent()).toContain(`♩ ${BPM} BPM`);
    expect(await editor().locator('.piano-roll-editor-options').textContent()).not.toContain('(default)');
    await editor().getByRole('button', { name: 'Time', exact: true }).click();
    expect(t.pageErrors).toEqual([]);
  });

  it('fits the roll, its chords and its note volume lane into 1280×720 with the singer loaded', async () => {
    const transport = await span(t.page.locator('.transport'));
    // The singer's roll ends above the transport and has nothing to scroll to.
    const singerRoll = editor().locator('.piano-roll');
    expect((await span(singerRoll)).bottom).toBeLessThanOrEqual(transport.top);
    expect(await singerRoll.evaluate((roll) => roll.scrollHeight - roll.clientHeight)).toBeLessThanOrEqual(1);

    await chooseVocal('Lead vocal · lead.wav');
    const lane = t.page.locator('.roll-with-notes .note-volume-lane');
    await expect.poll(() => lane.isVisible()).toBe(true);
    const shown = await span(lane);
    expect(shown.top).toBeGreaterThanOrEqual((await span(t.page.locator('main.workspace'))).top);
    expect(shown.bottom).toBeLessThanOrEqual(transport.top);
    // No empty marker lane between the controls and the chords: the lanes take what is left.
    expect(await t.page.locator('.marker-lane').count()).toBe(0);
    const timeline = await span(t.page.locator('.roll-with-notes .roll-timeline'));
    expect(shown.top - timeline.bottom).toBeLessThanOrEqual(8);

    const blocks = t.page.locator('.chord-block');
    await expect.poll(() => blocks.count()).toBeGreaterThan(8);
    expect(await cutTexts(t.page, '.chord-block')).toEqual([]);
    expect(await numerals(t.page)).toBeGreaterThan(8);
    expect(t.pageErrors).toEqual([]);
  });

  it('keeps the chord numerals and the notes table’s times whole at 1180×900', async () => {
    await t.page.setViewportSize({ width: 1180, height: 900 });
    await expect.poll(() => cutTexts(t.page, '.chord-block')).toEqual([]);
    expect(await numerals(t.page)).toBeGreaterThan(8);
    const table = t.page.locator('.notes-sidebar .notes-table-scroll');
    await expect.poll(() => table.locator('tbody tr').count()).toBeGreaterThan(0);
    expect(Math.round((await table.boundingBox())!.height)).toBe(260);
    expect(await cutTexts(t.page, '.notes-sidebar table.notes :is(th, td):nth-child(-n+3)')).toEqual([]);
    const lane = await span(t.page.locator('.roll-with-notes .note-volume-lane'));
    expect(lane.bottom).toBeLessThanOrEqual((await span(t.page.locator('.transport'))).top);
    expect(t.pageErrors).toEqual([]);
  });
});

describe('a vocal on the phone page', () => {
  const t = useBrowserTest({
    name: 'phone-layout',
    files: writeSong,
    page: { url: 'phone.html', viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
  });
  const status = () => t.page.getByRole('status').first().textContent();

  /**
   * The notes in the roll's time view, and how many of them lie whole between the top of the
   * window and the transport.
   */
  const notesShown = async () => {
    const transport = (await t.page.locator('.phone-transport').boundingBox())!;
    const plot = (await t.page.locator('.roll-plot').boundingBox())!;
    const boxes = await t.page.locator('.pitch-lane .note-before').evaluateAll((notes) =>
      notes.map((note) => {
        const box = note.getBoundingClientRect();
        return { top: box.top, bottom: box.bottom, left: box.left, right: box.right };
      }),
    );
    const inView = boxes.filter((box) => box.left >= plot.x && box.right <= plot.x + plot.width);
    return { inView: inView.length, onScreen: inView.filter((box) => box.top >= 0 && box.bottom <= transport.y).length };
  };
  const scrollY = () => t.page.evaluate(() => window.scrollY);

  it('shows the notes of a new vocal at once, and keeps them in view when the correction is applied', async () => {
    await t.page.locator('input[type="file"][accept="audio/*"]').setInputFiles(join(t.folder, 'lead.wav'));
    await expect.poll(status).toMatch(/notes · audio stays on this device/);
    // Every note of the first view is on screen, not only the highest ones.
    await expect.poll(async () => {
      const { inView, onScreen } = await notesShown();
      return inView >= 4 && onScreen === inView;
    }).toBe(true);
    const before = await scrollY();
    // Tapped where it shows, stuck above the roll, as a finger would: no scroll to reach it.
    const apply = (await t.page.getByRole('button', { name: 'Apply correction' }).boundingBox())!;
    expect(apply.y).toBeGreaterThanOrEqual(0);
    await t.page.touchscreen.tap(apply.x + apply.width / 2, apply.y + apply.height / 2);
    await expect.poll(status).toContain('Correction ready');
    expect(Math.abs((await scrollY()) - before)).toBeLessThanOrEqual(40);
    const { inView, onScreen } = await notesShown();
    expect(onScreen).toBe(inView);
    expect(t.pageErrors).toEqual([]);
  });
});
