// The song's state held in one place, tried through the real page against `varelune --serve`: an
// edit of the lead made while a singer is analysed still renders by itself once the singer is
// done, a dragged note's preview is heard whole before the automatic render starts, and the meter
// and pickup come back when the saved session is opened again.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { sungPhrase } from './vocal';
import { analyseLead, importByPath, workflowStage } from './walk';

let leadPath: string;
let singerPath: string;
let sessionPath: string;
/** Every request the page sent to the back end, by command, with the time it left. */
const sent: { command: string; at: number }[] = [];
const answered: { command: string; at: number }[] = [];

const t = useBrowserTest({
  name: 'song-state',
  files: (folder) => {
    leadPath = join(folder, 'lead.wav');
    singerPath = join(folder, 'long take.wav');
    sessionPath = join(folder, 'song.vlsession');
    // Four 1.2 s notes of lead; the singer long enough that its analysis takes a while.
    writeFileSync(leadPath, sungPhrase(44_100, 1.2, [220, 261.63, 293.66, 329.63]));
    writeFileSync(singerPath, sungPhrase(16_000, 12, [330, 370, 392, 440, 494, 440, 392, 370, 330, 294, 262, 294, 330, 370, 392]));
  },
  page: {
    viewport: { width: 1400, height: 900 },
    prepare: (page) => {
      page.on('request', (request) => {
        const path = new URL(request.url()).pathname;
        if (request.method() === 'POST' && path.startsWith('/ipc/')) sent.push({ command: path.slice(5), at: Date.now() });
      });
      page.on('requestfinished', (request) => {
        const path = new URL(request.url()).pathname;
        if (request.method() === 'POST' && path.startsWith('/ipc/')) answered.push({ command: path.slice(5), at: Date.now() });
      });
    },
  },
});

const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();
const leadBadge = () => t.page.locator('.lead-import .render-badge').first().textContent();
const sentOf = (command: string) => sent.filter((entry) => entry.command === command);

describe('the song as one state', () => {
  it('imports the lead, analyses it and corrects it by itself', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await importByPath(t.page, leadPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await expect.poll(() => workflowStage(t.page), WORK_TIMEOUT).toBe('review');
    await expect.poll(leadBadge, WORK_TIMEOUT).toBe('Current');
  });

  it("renders an edit of the lead made during a singer's analysis once the singer is done", async () => {
    await workspace('Tracks');
    await t.page.getByRole('button', { name: '+ Add track' }).click();
    await t.page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await t.page.getByLabel('Audio file path').fill(singerPath);
    await t.page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    const editor = t.page.getByRole('region', { name: 'Editing long take' });
    await expect.poll(() => editor.isVisible(), WORK_TIMEOUT).toBe(true);
    const renders = sentOf('tune_audio').length;

    await editor.getByRole('button', { name: 'Analyse vocal' }).click();
    await workspace('Tracks');
    await t.page.getByRole('button', { name: 'Select Lead vocal' }).click();
    const amount = t.page.locator('#amount');
    const before = await amount.inputValue();
    await amount.focus();
    await t.page.keyboard.press('ArrowLeft');
    await expect.poll(() => amount.inputValue()).not.toBe(before);
    expect(sentOf('analyse_audio').length).toBeGreaterThanOrEqual(2);

    await expect.poll(leadBadge, WORK_TIMEOUT).toBe('Current');
    expect(sentOf('tune_audio').length).toBe(renders + 1);
    // The lead's render waited for the singer's work instead of being dropped beside it: it left the
    // page only after the singer's analysis had answered.
    const singerDone = answered.filter((entry) => entry.command === 'analyse_audio').at(-1)!.at;
    expect(sentOf('tune_audio').at(-1)!.at).toBeGreaterThanOrEqual(singerDone);
    expect(t.pageErrors).toEqual([]);
  });

  it('plays a dragged note’s preview whole before the automatic render starts', async () => {
    await workspace('Piano roll');
    await t.page.getByLabel('Vocal to edit').selectOption({ index: 0 });
    await expect.poll(() => t.page.locator('g[data-note-id]').count(), WORK_TIMEOUT).toBeGreaterThanOrEqual(3);
    const laneHeight = (await t.page.locator('.roll-plot').boundingBox())!.height / (await t.page.locator('.roll-lane-label').count());
    const bar = t.page.locator('g[data-note-id]').nth(1).locator('.note-after');
    const box = (await bar.boundingBox())!;
    const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const renders = sentOf('tune_audio').length;
    await t.page.mouse.move(from.x, from.y);
    await t.page.mouse.down();
    await t.page.mouse.move(from.x, from.y - laneHeight, { steps: 4 });
    await t.page.mouse.move(from.x, from.y - 2 * laneHeight, { steps: 4 });
    await t.page.mouse.up();
    await expect.poll(() => sentOf('preview_note').length, WORK_TIMEOUT).toBeGreaterThan(0);
    const previewAt = sentOf('preview_note').at(-1)!.at;
    await expect.poll(() => sentOf('tune_audio').length, WORK_TIMEOUT).toBe(renders + 1);
    // The preview of a note runs about 1.3 s; the render waits for it to end.
    expect(sentOf('tune_audio').at(-1)!.at - previewAt).toBeGreaterThan(1_200);
    await expect.poll(() => workflowStage(t.page), WORK_TIMEOUT).toBe('review');
  });

  it('keeps meter 3/4 and a pickup through a save and a reopening', async () => {
    await workspace('Tracks');
    // The beat grid sits in the instrumental's row, whose panel shows in full while none is loaded.
    const grid = t.page.getByRole('region', { name: 'Instrumental' }).locator('.beat-grid');
    await grid.locator('.disclosure-summary').click();
    await t.page.locator('#rhythm-bpm').fill('100');
    await expect.poll(leadBadge, WORK_TIMEOUT).toBe('Current');

    await workspace('Piano roll');
    await t.page.getByRole('button', { name: 'Meter 4/4' }).click();
    const meter = t.page.getByRole('dialog', { name: 'Meter' });
    await meter.locator('#song-meter-num').selectOption('3');
    await meter.getByRole('button', { name: 'Apply meter' }).click();
    await meter.getByRole('button', { name: 'Start bar one a beat later' }).click();
    await expect.poll(() => meter.getByRole('status', { name: 'Bar 1 start' }).textContent()).toBe('Bar 1: 0.60 s');
    await t.page.getByRole('button', { name: 'Meter 3/4' }).click();

    await t.page.getByRole('button', { name: 'Save', exact: true }).click();
    await t.page.getByLabel('Session file path').fill(sessionPath);
    await t.page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(() => t.page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Saved');

    await t.page.reload();
    await expect.poll(() => t.page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Opened');
    await workspace('Piano roll');
    await t.page.getByLabel('Vocal to edit').selectOption({ index: 0 });
    await t.page.getByRole('button', { name: 'Meter 3/4' }).click();
    await expect.poll(() => t.page.getByRole('dialog', { name: 'Meter' }).getByRole('status', { name: 'Bar 1 start' }).textContent()).toBe(
      'Bar 1: 0.60 s',
    );
    await t.page.getByRole('button', { name: 'Meter 3/4' }).click();
    expect(t.pageErrors).toEqual([]);
  });
});
