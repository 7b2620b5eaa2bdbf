// Sessions in a real browser against `varelune --serve`, tried as a new user would: a lead
// imported by path, analysed and applied, a second singer placed 20 s in, the session saved by
// path, reopened by itself after a reload, autosaved three minutes after an edit, and a damaged
// file refused with the page unchanged.
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { readManifest, writeManifest } from './sessionFile';
import { sungPhrase } from './vocal';
import { analyseLead, importByPath, workflowStage } from './walk';

const RATE = 8_000;

let leadPath: string;
let takePath: string;
let sessionPath: string;

const t = useBrowserTest({
  name: 'sessions',
  files: (folder) => {
    leadPath = join(folder, 'lead.wav');
    takePath = join(folder, 'take.final.wav');
    sessionPath = join(folder, 'song.vlsession');
    // 100 s of lead and 90 s of a second take, low-rate to keep the files small.
    writeFileSync(leadPath, sungPhrase(RATE, 10, [220, 246.94, 261.63, 293.66, 329.63, 293.66, 261.63, 246.94, 220, 196]));
    writeFileSync(takePath, sungPhrase(RATE, 10, [330, 370, 392, 440, 494, 440, 392, 370, 330]));
  },
  page: {
    viewport: { width: 1400, height: 900 },
    // A clock the test can move: three minutes pass in a moment.
    prepare: (page) => page.clock.install(),
    url: null,
  },
});

const status = () => t.page.locator('.session-name').textContent();
const title = () => t.page.locator('.session-title').textContent();
const dirty = () => t.page.locator('.session-identity').getAttribute('data-dirty');
const clip = (label: string) => t.page.locator('.track-lane').filter({ hasText: label }).locator('.track-clip');
const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();
/**
 * How far into its clip a track's drawn waveform stays loud: the share of the columns up to the
 * last one drawn taller than a tenth of the loudest (each column is a stroke "v" of its height, out of 34).
 */
const loudShare = (label: string) =>
  clip(label)
    .locator('.track-clip-wave path')
    .evaluate((path) => {
      const heights = Array.from((path.getAttribute('d') ?? '').matchAll(/v([\d.]+)/g), (match) => Number(match[1]));
      let last = -1;
      heights.forEach((height, index) => (last = height > 3.4 ? index : last));
      return (last + 1) / heights.length;
    });

describe('a session saved, reopened and autosaved', () => {
  it('imports the lead by path, analyses and applies it', async () => {
    await t.page.goto(t.app.url);
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await importByPath(t.page, leadPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await expect.poll(() => workflowStage(t.page), WORK_TIMEOUT).toBe('review');
  });

  it('adds take.final as a singer and places it 20 s in', async () => {
    await workspace('Tracks');
    await t.page.getByRole('button', { name: '+ Add track' }).click();
    await t.page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await t.page.getByLabel('Audio file path').fill(takePath);
    await t.page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    // A new singer opens in the piano roll, ready for its notes.
    await expect.poll(() => t.page.getByRole('heading', { name: 'Editing take.final' }).isVisible(), WORK_TIMEOUT).toBe(true);
    await workspace('Tracks');
    expect(await t.page.locator('.tracks-label b').allTextContents()).toEqual(['Lead vocal', 'take.final']);
    await t.page.getByRole('button', { name: 'Select take.final' }).click();
    await t.page.getByRole('button', { name: 'take.final settings', exact: true }).first().click();
    await t.page.getByLabel('take.final start offset in seconds').fill('20');
    await t.page.getByRole('button', { name: 'Close track controls' }).click();
    expect(Number(await clip('Lead vocal').getAttribute('data-width'))).toBeCloseTo(100 / 110, 6);
    expect(Number(await clip('take.final').getAttribute('data-start'))).toBeCloseTo(20 / 110, 6);
    expect(Number(await clip('take.final').getAttribute('data-width'))).toBeCloseTo(90 / 110, 6);
    // The lead is sung to its last second, and its waveform spans its own 100 s: loud to the end of
    // its clip, not only 100/110 of the way as the song-long audio it plays from would draw it.
    await expect.poll(() => loudShare('Lead vocal')).toBeGreaterThan(0.98);
    // The singer's level, to find again after the reopen.
    const level = t.page.getByLabel('take.final level', { exact: true }).first();
    await level.focus();
    await t.page.keyboard.press('ArrowLeft');
    await t.page.keyboard.press('ArrowLeft');
    await expect.poll(() => level.getAttribute('aria-valuetext')).toBe('-1.0 dB');
  });

  it('edits the singer in its own piano roll, undo acting on the singer shown', async () => {
    await workspace('Piano roll');
    const picker = t.page.getByLabel('Vocal to edit');
    expect(await picker.locator('option').allTextContents()).toEqual(['Lead vocal · lead.wav', 'take.final']);
    await picker.selectOption({ label: 'take.final' });
    const editor = t.page.getByRole('region', { name: 'Editing take.final' });
    await editor.getByRole('button', { name: 'Analyse vocal' }).click();
    await expect.poll(() => editor.locator('.roll-overlay').count(), WORK_TIMEOUT).toBe(0);
    expect(await editor.getByText('Apply correction to hear this singer’s latest edits.', { exact: false }).isVisible()).toBe(true);
    expect(await t.page.getByRole('complementary', { name: 'take.final notes' }).isVisible()).toBe(true);

    const amount = editor.getByRole('slider', { name: 'Correction amount' });
    const before = await amount.inputValue();
    await amount.focus();
    await t.page.keyboard.press('ArrowRight');
    await expect.poll(() => amount.inputValue()).not.toBe(before);
    await editor.getByRole('heading', { name: 'Editing take.final' }).click();
    await t.page.keyboard.press('Control+z');
    await expect.poll(() => amount.inputValue()).toBe(before);

    await picker.selectOption({ index: 0 });
    expect(await t.page.locator('.singer-editor').count()).toBe(0);
    await workspace('Tracks');
  });

  it('saves by path: the title is the file name and the status reads Saved', async () => {
    expect(await dirty()).toBe('');
    await t.page.getByRole('button', { name: 'Save', exact: true }).click();
    const field = t.page.getByLabel('Session file path');
    // Beside the lead's typed path: a bare name would be refused by the save.
    expect(await field.inputValue()).toBe(join(t.folder, 'lead.vlsession'));
    await field.fill(sessionPath);
    await t.page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(title, WORK_TIMEOUT).toBe('song');
    await expect.poll(status).toBe('Saved');
    expect(await dirty()).toBeNull();
    const { manifest } = readManifest(sessionPath);
    expect(manifest.ui.vocals[0]).toMatchObject({ name: 'take.final', offsetSeconds: 20, levelDb: -1 });
  });

  it('reopens the session after a reload with the singer, its offset and level, and the render', async () => {
    await t.page.reload();
    await expect.poll(status, WORK_TIMEOUT).toBe('Opened');
    expect(await title()).toBe('song');
    expect(await dirty()).toBeNull();
    await workspace('Tracks');
    // The lead's render and the stage it brings come after the session reads as opened: wait for
    // them, and the rest read with them.
    const reopened = async () => ({
      labels: await t.page.locator('.tracks-label b').allTextContents(),
      start: Math.round(Number(await clip('take.final').getAttribute('data-start')) * 110 * 1e4) / 1e4,
      level: await t.page.getByLabel('take.final level', { exact: true }).first().getAttribute('aria-valuetext'),
      badge: await t.page.locator('.tracks-row[data-kind="vocal"]').first().locator('.render-badge').textContent(),
      stage: await workflowStage(t.page),
    });
    await expect.poll(reopened, WORK_TIMEOUT).toEqual({ labels: ['Lead vocal', 'take.final'], start: 20, level: '-1.0 dB', badge: 'Current', stage: 'review' });
  });

  it('autosaves an edit three minutes later, but never for the playhead alone', async () => {
    const level = t.page.getByLabel('take.final level', { exact: true }).first();
    await level.focus();
    await t.page.keyboard.press('ArrowRight');
    await expect.poll(dirty).toBe('');
    await t.page.clock.fastForward(181_000);
    await expect.poll(status, WORK_TIMEOUT).toBe('Autosaved');
    expect(await t.page.locator('.autosave-status').getAttribute('aria-label')).toMatch(/^Autosave on · every 3 minutes · last saved .+/);
    expect(readManifest(sessionPath).manifest.ui.vocals[0].levelDb).toBe(-0.5);

    const saved = statSync(sessionPath).mtimeMs;
    const position = t.page.getByLabel('Song position');
    await position.focus();
    await t.page.keyboard.press('ArrowRight');
    await expect.poll(dirty).toBe('');
    await t.page.clock.fastForward(400_000);
    await t.page.waitForTimeout(500);
    expect(statSync(sessionPath).mtimeMs).toBe(saved);
  });

  it('refuses a file whose saved settings are invalid and leaves the page as it was', async () => {
    const copy = join(t.folder, 'broken.vlsession');
    writeFileSync(copy, readFileSync(sessionPath));
    writeManifest(copy, (manifest) => {
      manifest.ui.mix.vocalLevel = 5;
    });
    await t.page.getByRole('button', { name: 'File' }).click();
    await t.page.getByRole('group', { name: 'File' }).getByRole('button', { name: 'Open session…' }).click();
    // Only the playhead moved since the autosave, which still counts as unsaved for the question.
    await t.page.getByRole('button', { name: 'Continue without saving' }).click();
    await t.page.getByLabel('Session file path').fill(copy);
    await t.page.getByRole('button', { name: 'Open session', exact: true }).click();
    await expect
      .poll(() => t.page.locator('.session-error .alert-text').textContent(), WORK_TIMEOUT)
      .toBe('This session contains invalid settings and was not opened. Your current session is unchanged.');
    expect(await title()).toBe('song');
    expect(await t.page.locator('.tracks-label b').allTextContents()).toEqual(['Lead vocal', 'take.final']);
  });

  it('opens nothing after New project and a reload', async () => {
    await t.page.getByRole('button', { name: 'File' }).click();
    await t.page.getByRole('group', { name: 'File' }).getByRole('button', { name: 'New project' }).click();
    await t.page.getByRole('button', { name: 'Continue without saving' }).click();
    await expect.poll(title).toBe('No session');
    await t.page.reload();
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await t.page.waitForTimeout(1_000);
    expect(await title()).toBe('No session');
    expect(t.pageErrors).toEqual([]);
  });
});
