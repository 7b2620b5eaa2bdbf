// A song at work in a real browser against `varelune --serve`, walked as a new user would: a 60 s
// lead with a section crossed out, a second singer and two harmony voices. After a lead edit,
// while the voices render again, the singer's mute, level and "Vocal to edit" still answer; the
// singer's roll has its note volume lane, and a dragged knob changes that note's volume in the
// singer's next render; a plug-in window opened in the Chain workspace still reads as open after
// a visit to Tracks.
import { existsSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ZAM_FOLDER } from './chainPage';
import { canShowWindows, startVirtualDisplay, type VirtualDisplay } from './display';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { sungPhrase } from './vocal';
import { harmonyPanel, importByPath, workflowStage } from './walk';
import { readWav } from './wav';

const RATE = 22_050;
const PLUGIN = 'ZamCompX2';
const WINDOW_TITLE = `${PLUGIN} · Vocal chain`;
// The window's control bar is 48 points tall; Done is its first button, 80 wide at x = 8.
const DONE = { x: 48, y: 24 };
// The singer's ten notes are 3 s each: the second runs from 3 s to 6 s.
const SINGER_NOTE_SECONDS = 3;
const windows = canShowWindows && existsSync(join(ZAM_FOLDER, `${PLUGIN}.vst3`));

let display: VirtualDisplay | undefined;
let leadPath: string;
let takePath: string;
/** Held render_harmony requests, let through by `release`. */
let holding = false;
const held: Route[] = [];
/** The render id of every tune_audio reply, in order: the lead's and the singer's renders. */
const renders: string[] = [];

// The display comes up before the server, which opens the plug-in's window on it.
beforeAll(async () => {
  if (windows) display = await startVirtualDisplay();
});
afterAll(async () => {
  await display?.stop();
});

const t = useBrowserTest({
  name: 'singer-voices',
  files: (folder) => {
    leadPath = join(folder, 'lead.wav');
    takePath = join(folder, 'take.wav');
    mkdirSync(join(folder, 'plugins'));
    if (windows) symlinkSync(join(ZAM_FOLDER, `${PLUGIN}.vst3`), join(folder, 'plugins', `${PLUGIN}.vst3`));
    const scale = [220, 246.94, 261.63, 293.66, 329.63, 293.66, 261.63, 246.94];
    writeFileSync(leadPath, sungPhrase(RATE, 2, Array.from({ length: 30 }, (_, index) => scale[index % scale.length]!)));
    writeFileSync(takePath, sungPhrase(RATE, SINGER_NOTE_SECONDS, [330, 370, 392, 440, 494, 440, 392, 370, 330, 294]));
  },
  serve: (folder) => ({
    env: {
      ...(display === undefined ? {} : { DISPLAY: display.name }),
      VARELUNE_VST3_PATH: join(folder, 'plugins'),
      XDG_CACHE_HOME: join(folder, 'cache'),
      XDG_DATA_HOME: join(folder, 'data'),
    },
  }),
  page: {
    viewport: { width: 1280, height: 900 },
    prepare: async (page) => {
      await page.route('**/ipc/render_harmony', (route) => {
        if (holding) held.push(route);
        else void route.continue();
      });
      page.on('response', async (response) => {
        if (new URL(response.url()).pathname !== '/ipc/tune_audio' || !response.ok()) return;
        const reply = (await response.json()) as { renderId?: string };
        if (reply.renderId !== undefined) renders.push(reply.renderId);
      });
    },
  },
});

const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name, exact: true }).click();
const voiceRows = () => t.page.locator('.tracks-row[data-kind="harmony"]');
const VOICES = ['Third above', 'Fifth above'];
const leadWaveform = () => t.page.locator('.track-lane').filter({ hasText: 'Lead vocal' }).locator('.track-clip path').getAttribute('d');
const singerEditor = () => t.page.getByRole('region', { name: 'Editing take' });
const markersMenu = (count: number) => t.page.getByRole('button', { name: `Markers (${count})`, exact: true });

function release(): void {
  holding = false;
  for (const route of held.splice(0)) void route.continue();
}

/** The singer's corrected audio of one render, as the back end hands it to the page. */
async function singerAudio(renderId: string): Promise<Float32Array> {
  const reply = await fetch(`${t.app.base}ipc/corrected_audio`, {
    method: 'POST',
    headers: { 'x-varelune-token': t.app.token, 'content-type': 'application/json' },
    body: JSON.stringify({ request: { renderId } }),
  });
  expect(reply.ok, `corrected_audio ${renderId}: ${reply.status} ${reply.ok ? '' : await reply.text()}`).toBe(true);
  const { channels } = readWav(new Uint8Array(await reply.arrayBuffer()));
  return channels[0]!;
}

/** RMS of a span of seconds. */
function rms(samples: Float32Array, from: number, to: number): number {
  let sum = 0;
  const start = Math.round(from * RATE);
  const end = Math.round(to * RATE);
  for (let index = start; index < end; index += 1) sum += samples[index]! ** 2;
  return Math.sqrt(sum / (end - start));
}

describe('a singer beside two harmony voices', () => {
  it('brings in the 60 s lead, analyses it and applies its correction', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state')).toBe('connected');
    await importByPath(t.page, leadPath, WORK_TIMEOUT);
    await workspace('Piano roll');
    await t.page.getByRole('button', { name: 'Analyse vocal', exact: true }).click();
    await expect.poll(() => workflowStage(t.page)).toBe('review');
    await workspace('Tracks');
    await expect.poll(() => t.page.locator('.lead-import .render-badge').first().textContent()).toBe('Current');
  });

  it('fades the lead’s waveform in a section it is left out of', async () => {
    await workspace('Piano roll');
    await markersMenu(0).click();
    await t.page.getByRole('group', { name: 'Markers (0)' }).getByRole('button', { name: 'Add marker' }).click();
    const editor = t.page.getByRole('dialog', { name: 'Add marker' });
    await editor.getByLabel('Name').fill('Bridge');
    await editor.getByLabel('Position in seconds').fill('30');
    await editor.getByRole('button', { name: 'Save marker' }).click();
    await expect.poll(() => markersMenu(1).count()).toBe(1);
    await t.page.keyboard.press('Escape');

    await workspace('Tracks');
    const whole = await leadWaveform();
    expect(whole).toBeTruthy();
    await t.page.getByRole('button', { name: 'Select Lead vocal' }).click();
    const summary = t.page.locator('.lead-sections .disclosure-summary');
    await summary.click();
    const sections = t.page.getByRole('group', { name: 'Sections the lead sings in' });
    await sections.getByRole('button', { name: 'Bridge', exact: true }).click();
    await expect.poll(() => summary.textContent()).toBe('Sings in 1 of 2 sections');
    await expect.poll(leadWaveform).not.toBe(whole);
    await t.page.getByRole('button', { name: 'Sing everywhere' }).click();
    await expect.poll(leadWaveform).toBe(whole);
  });

  it('adds the take as a singer and analyses it in its own roll', async () => {
    await t.page.getByRole('button', { name: '+ Add track' }).click();
    await t.page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await t.page.getByLabel('Audio file path').fill(takePath);
    await t.page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    await expect.poll(() => singerEditor().isVisible()).toBe(true);
    await singerEditor().getByRole('button', { name: 'Analyse vocal', exact: true }).click();
    await expect.poll(() => singerEditor().locator('.roll-overlay').count()).toBe(0);
  });

  it('adds two harmony voices', async () => {
    await workspace('Tracks');
    const harmonies = t.page.getByRole('region', { name: 'Harmonies' });
    for (const name of VOICES) {
      await harmonies.getByLabel('New voice', { exact: true }).selectOption({ label: name });
      await harmonies.getByRole('button', { name: 'Add harmony' }).click();
      await harmonyPanel(t.page, name, WORK_TIMEOUT);
    }
    expect(await voiceRows().count()).toBe(2);
  });

  it('keeps the singer’s mute, level and the vocal choice usable while the voices render after a lead edit', async () => {
    // The voices' renders are held back, so they are certainly still running during the checks.
    holding = true;
    await t.page.getByRole('button', { name: 'Select Lead vocal' }).click();
    const amount = t.page.locator('.tracks-selected-panel').getByRole('slider', { name: 'Correction amount' });
    await amount.focus();
    await t.page.keyboard.press('ArrowLeft');
    await expect.poll(() => held.length).toBeGreaterThan(0);
    for (const name of VOICES) await harmonyPanel(t.page, name, WORK_TIMEOUT, 'rendering');

    const mute = t.page.getByRole('button', { name: 'Mute take', exact: true }).first();
    expect(await mute.isEnabled()).toBe(true);
    await mute.click();
    await expect.poll(() => mute.getAttribute('aria-pressed')).toBe('true');
    await mute.click();
    const level = t.page.getByLabel('take level', { exact: true }).first();
    expect(await level.isEnabled()).toBe(true);
    await level.focus();
    await t.page.keyboard.press('ArrowLeft');
    await expect.poll(() => level.getAttribute('aria-valuetext')).toBe('-0.5 dB');

    await workspace('Piano roll');
    const choice = t.page.getByLabel('Vocal to edit');
    expect(await choice.isEnabled()).toBe(true);
    await choice.selectOption({ index: 0 });
    await expect.poll(() => singerEditor().count()).toBe(0);
    await choice.selectOption({ label: 'take' });
    await expect.poll(() => singerEditor().isVisible()).toBe(true);
    await workspace('Tracks');
    for (const name of VOICES) await harmonyPanel(t.page, name, WORK_TIMEOUT, 'rendering');

    release();
    for (const name of VOICES) await harmonyPanel(t.page, name, WORK_TIMEOUT);
  });

  it('shows the singer’s note volume lane, and a dragged knob changes that note in the singer’s next render', async () => {
    await workspace('Piano roll');
    const editor = singerEditor();
    const apply = editor.getByRole('button', { name: /^(Apply correction|Update correction)$/ });
    // The lead is current: every render from here on is the singer's.
    const first = renders.length;
    await apply.click();
    await expect.poll(() => renders.length).toBe(first + 1);
    // The back end keeps a singer's latest render only: its audio is read before the next.
    const before = await singerAudio(renders[first]!);
    await expect.poll(() => editor.getByText('Apply correction to hear this singer’s latest edits.', { exact: false }).count()).toBe(0);

    const knobs = editor.locator('.lane-knob');
    await expect.poll(() => knobs.count()).toBeGreaterThan(3);
    // The second note's knob, once its source level is measured.
    const second = editor.getByRole('slider', { name: /^Volume .+ at 00:0[23]\.\d+$/ }).first();
    await expect.poll(() => second.getAttribute('aria-disabled')).toBe('false');
    expect(await second.getAttribute('aria-valuetext')).toMatch(/^0\.0 dB gain/);
    await second.scrollIntoViewIfNeeded();
    const box = (await second.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await t.page.mouse.move(x, y);
    await t.page.mouse.down();
    // 10 px a dB: 60 px up raises the note by 6 dB.
    for (let step = 1; step <= 6; step += 1) await t.page.mouse.move(x, y - step * 10);
    await t.page.mouse.up();
    await expect.poll(() => second.getAttribute('aria-valuetext')).toMatch(/^\+6\.0 dB gain/);
    expect(await editor.getByText('Apply correction to hear this singer’s latest edits.', { exact: false }).isVisible()).toBe(true);

    await apply.click();
    await expect.poll(() => renders.length).toBe(first + 2);
    const after = await singerAudio(renders[first + 1]!);
    const start = SINGER_NOTE_SECONDS;
    // Inside the dragged note, clear of its edges: 6 dB louder; the notes around it as they were.
    expect(rms(after, start + 0.5, start + 2.5) / rms(before, start + 0.5, start + 2.5)).toBeCloseTo(10 ** (6 / 20), 1);
    for (const other of [0, 2, 3]) {
      const from = other * SINGER_NOTE_SECONDS + 0.5;
      expect(rms(after, from, from + 2) / rms(before, from, from + 2)).toBeCloseTo(1, 1);
    }
  });

  it.skipIf(!windows)('keeps a plug-in window open across a visit to Tracks', async () => {
    await workspace('Chain');
    await t.page.locator('.plugin-browser').getByRole('button', { name: PLUGIN, exact: true }).click();
    await expect.poll(() => t.page.locator('.chain-card').count()).toBe(1);
    const inspector = t.page.locator('.chain-inspector');
    // The window belongs to the running chain, which starts with playback.
    const transport = t.page.getByRole('region', { name: 'Transport' });
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    const open = inspector.getByRole('button', { name: 'Open plugin window' });
    await expect.poll(() => open.isEnabled()).toBe(true);
    await transport.getByRole('button', { name: 'Pause', exact: true }).click();
    await open.click();
    const window = await display!.window(WINDOW_TITLE);
    expect(window).not.toBe('');

    await workspace('Tracks');
    await workspace('Chain');
    await t.page.locator('.chain-card .chain-card-hit').first().click();
    const waiting = inspector.getByRole('button', { name: 'Plugin window open…' });
    await expect.poll(() => waiting.count()).toBe(1);
    expect(await waiting.isDisabled()).toBe(true);
    expect(await display!.shows(WINDOW_TITLE)).toBe(true);

    await display!.click(window, DONE.x, DONE.y);
    await expect.poll(() => display!.shows(WINDOW_TITLE)).toBe(false);
    await expect.poll(() => inspector.getByRole('button', { name: 'Open plugin window' }).isEnabled()).toBe(true);
    expect(await t.page.locator('.chain-alert').count()).toBe(0);
  });

  it('ran without a page error', () => {
    expect(t.pageErrors).toEqual([]);
  });
});
