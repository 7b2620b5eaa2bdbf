// Sessions in a real browser against `varelune --serve`, tried as a new user would: a lead
// imported by path, analysed and applied, a second singer placed 20 s in, the session saved by
// path, reopened by itself after a reload, autosaved three minutes after an edit, and a damaged
// file refused with the page unchanged.
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './browser';
import { startServe, type ServedApp } from './serve';
import { readManifest, writeManifest } from './sessionFile';
import { sungPhrase } from './vocal';
import { analyseLead, importByPath, workflowStage } from './walk';

const WORK_TIMEOUT = { timeout: 60_000 };
const RATE = 8_000;

let folder: string;
let leadPath: string;
let takePath: string;
let sessionPath: string;
let browser: Browser;
let app: ServedApp;
let page: Page;
const pageErrors: string[] = [];

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'varelune-sessions-'));
  leadPath = join(folder, 'lead.wav');
  takePath = join(folder, 'take.final.wav');
  sessionPath = join(folder, 'song.vlsession');
  // 100 s of lead and 90 s of a second take, low-rate to keep the files small.
  writeFileSync(leadPath, sungPhrase(RATE, 10, [220, 246.94, 261.63, 293.66, 329.63, 293.66, 261.63, 246.94, 220, 196]));
  writeFileSync(takePath, sungPhrase(RATE, 10, [330, 370, 392, 440, 494, 440, 392, 370, 330]));
  browser = await launchChromium();
  app = await startServe();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15_000);
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.emulateMedia({ reducedMotion: 'reduce' });
  // A clock the test can move: three minutes pass in a moment.
  await page.clock.install();
}, 120_000);

afterAll(async () => {
  await page?.close();
  await app?.stop();
  await browser?.close();
  if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
});

const status = () => page.locator('.session-name').textContent();
const title = () => page.locator('.session-title').textContent();
const dirty = () => page.locator('.session-identity').getAttribute('data-dirty');
const clip = (label: string) => page.locator('.track-lane').filter({ hasText: label }).locator('.track-clip');
const workspace = (name: string) => page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();

describe('a session saved, reopened and autosaved', () => {
  it('imports the lead by path, analyses and applies it', async () => {
    await page.goto(app.url);
    await expect.poll(() => page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await importByPath(page, leadPath, WORK_TIMEOUT);
    await analyseLead(page);
    await expect.poll(() => workflowStage(page), WORK_TIMEOUT).toBe('review');
  }, 120_000);

  it('adds take.final as a singer and places it 20 s in', async () => {
    await workspace('Tracks');
    await page.getByRole('button', { name: '+ Add track' }).click();
    await page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await page.getByLabel('Audio file path').fill(takePath);
    await page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    // A new singer opens in the piano roll, ready for its notes.
    await expect.poll(() => page.getByRole('heading', { name: 'Editing take.final' }).isVisible(), WORK_TIMEOUT).toBe(true);
    await workspace('Tracks');
    expect(await page.locator('.tracks-label b').allTextContents()).toEqual(['Lead vocal', 'take.final']);
    await page.getByRole('button', { name: 'Select take.final' }).click();
    await page.getByRole('button', { name: 'take.final settings', exact: true }).first().click();
    await page.getByLabel('take.final start offset in seconds').fill('20');
    await page.getByRole('button', { name: 'Close track controls' }).click();
    expect(Number(await clip('Lead vocal').getAttribute('data-width'))).toBeCloseTo(100 / 110, 6);
    expect(Number(await clip('take.final').getAttribute('data-start'))).toBeCloseTo(20 / 110, 6);
    expect(Number(await clip('take.final').getAttribute('data-width'))).toBeCloseTo(90 / 110, 6);
    // The singer's level, to find again after the reopen.
    const level = page.getByLabel('take.final level', { exact: true }).first();
    await level.focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => level.getAttribute('aria-valuetext')).toBe('-1.0 dB');
  }, 60_000);

  it('edits the singer in its own piano roll, undo acting on the singer shown', async () => {
    await workspace('Piano roll');
    const picker = page.getByLabel('Vocal to edit');
    expect(await picker.locator('option').allTextContents()).toEqual(['Lead vocal · lead.wav', 'take.final']);
    await picker.selectOption({ label: 'take.final' });
    const editor = page.getByRole('region', { name: 'Editing take.final' });
    await editor.getByRole('button', { name: 'Analyse vocal' }).click();
    await expect.poll(() => editor.locator('.roll-overlay').count(), WORK_TIMEOUT).toBe(0);
    expect(await editor.getByText('Apply correction to hear this singer’s latest edits.', { exact: false }).isVisible()).toBe(true);
    expect(await page.getByRole('complementary', { name: 'take.final notes' }).isVisible()).toBe(true);

    const amount = editor.getByRole('slider', { name: 'Correction amount' });
    const before = await amount.inputValue();
    await amount.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => amount.inputValue()).not.toBe(before);
    await editor.getByRole('heading', { name: 'Editing take.final' }).click();
    await page.keyboard.press('Control+z');
    await expect.poll(() => amount.inputValue()).toBe(before);

    await picker.selectOption({ index: 0 });
    expect(await page.locator('.singer-editor').count()).toBe(0);
    await workspace('Tracks');
  }, 120_000);

  it('saves by path: the title is the file name and the status reads Saved', async () => {
    expect(await dirty()).toBe('');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const field = page.getByLabel('Session file path');
    // Beside the lead's typed path: a bare name would be refused by the save.
    expect(await field.inputValue()).toBe(join(folder, 'lead.vlsession'));
    await field.fill(sessionPath);
    await page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(title, WORK_TIMEOUT).toBe('song');
    await expect.poll(status).toBe('Saved');
    expect(await dirty()).toBeNull();
    const { manifest } = readManifest(sessionPath);
    expect(manifest.ui.vocals[0]).toMatchObject({ name: 'take.final', offsetSeconds: 20, levelDb: -1 });
  }, 90_000);

  it('reopens the session after a reload with the singer, its offset and level, and the render', async () => {
    await page.reload();
    await expect.poll(status, WORK_TIMEOUT).toBe('Opened');
    expect(await title()).toBe('song');
    expect(await dirty()).toBeNull();
    await workspace('Tracks');
    expect(await page.locator('.tracks-label b').allTextContents()).toEqual(['Lead vocal', 'take.final']);
    expect(Number(await clip('take.final').getAttribute('data-start'))).toBeCloseTo(20 / 110, 6);
    expect(await page.getByLabel('take.final level', { exact: true }).first().getAttribute('aria-valuetext')).toBe('-1.0 dB');
    expect(await page.locator('.tracks-row[data-kind="vocal"]').first().locator('.render-badge').textContent()).toBe('Current');
    expect(await workflowStage(page)).toBe('review');
  }, 90_000);

  it('autosaves an edit three minutes later, but never for the playhead alone', async () => {
    const level = page.getByLabel('take.final level', { exact: true }).first();
    await level.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(dirty).toBe('');
    await page.clock.fastForward(181_000);
    await expect.poll(status, WORK_TIMEOUT).toBe('Autosaved');
    expect(await page.locator('.autosave-status').getAttribute('aria-label')).toMatch(/^Autosave on · every 3 minutes · last saved .+/);
    expect(readManifest(sessionPath).manifest.ui.vocals[0].levelDb).toBe(-0.5);

    const saved = statSync(sessionPath).mtimeMs;
    const position = page.getByLabel('Song position');
    await position.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(dirty).toBe('');
    await page.clock.fastForward(400_000);
    await page.waitForTimeout(500);
    expect(statSync(sessionPath).mtimeMs).toBe(saved);
  }, 90_000);

  it('refuses a file whose saved settings are invalid and leaves the page as it was', async () => {
    const copy = join(folder, 'broken.vlsession');
    writeFileSync(copy, readFileSync(sessionPath));
    writeManifest(copy, (manifest) => {
      manifest.ui.mix.vocalLevel = 5;
    });
    await page.getByRole('button', { name: 'File' }).click();
    await page.getByRole('group', { name: 'File' }).getByRole('button', { name: 'Open session…' }).click();
    // Only the playhead moved since the autosave, which still counts as unsaved for the question.
    await page.getByRole('button', { name: 'Continue without saving' }).click();
    await page.getByLabel('Session file path').fill(copy);
    await page.getByRole('button', { name: 'Open session', exact: true }).click();
    await expect
      .poll(() => page.locator('.session-error .alert-text').textContent(), WORK_TIMEOUT)
      .toBe('This session contains invalid settings and was not opened. Your current session is unchanged.');
    expect(await title()).toBe('song');
    expect(await page.locator('.tracks-label b').allTextContents()).toEqual(['Lead vocal', 'take.final']);
  }, 60_000);

  it('opens nothing after New project and a reload', async () => {
    await page.getByRole('button', { name: 'File' }).click();
    await page.getByRole('group', { name: 'File' }).getByRole('button', { name: 'New project' }).click();
    await page.getByRole('button', { name: 'Continue without saving' }).click();
    await expect.poll(title).toBe('No session');
    await page.reload();
    await expect.poll(() => page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await page.waitForTimeout(1_000);
    expect(await title()).toBe('No session');
    expect(pageErrors).toEqual([]);
  }, 60_000);
});
