// A first song in a real browser against `varelune --serve`, walked as a new user would and only by
// the labels the page shows: the lead by typed path through its preview, the analysis, song
// markers from the Markers menu, an instrumental and its chords, two harmony voices, and an
// export to the folder the page offers.
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { writeFirstSong } from './firstSong';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { harmonyPanel, useInstrumentalByPath } from './walk';

let leadPath: string;
let backingPath: string;

const t = useBrowserTest({
  name: 'new-user',
  files: (folder) => {
    leadPath = join(folder, 'first take.wav');
    backingPath = join(folder, 'band.wav');
    writeFirstSong(leadPath, backingPath);
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache') } }),
  page: { viewport: { width: 1280, height: 720 } },
});

const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name, exact: true });
const leadPanel = () => t.page.getByRole('region', { name: 'Lead vocal' });
const harmonies = () => t.page.getByRole('region', { name: 'Harmonies' });
const markersMenu = (count: number) => t.page.getByRole('button', { name: `Markers (${count})`, exact: true });

async function addMarker(count: number, name: string, seconds: number): Promise<void> {
  if (!(await t.page.getByRole('group', { name: `Markers (${count})` }).isVisible())) await markersMenu(count).click();
  await t.page.getByRole('group', { name: `Markers (${count})` }).getByRole('button', { name: 'Add marker' }).click();
  const editor = t.page.getByRole('dialog', { name: 'Add marker' });
  await editor.getByLabel('Name').fill(name);
  await editor.getByLabel('Position in seconds').fill(String(seconds));
  await editor.getByRole('button', { name: 'Save marker' }).click();
  await expect.poll(() => markersMenu(count + 1).count()).toBe(1);
}

/** Every id the page's elements carry more than once. */
const repeatedIds = () =>
  t.page.evaluate(() => {
    const seen = new Map<string, number>();
    for (const element of document.querySelectorAll('[id]')) seen.set(element.id, (seen.get(element.id) ?? 0) + 1);
    return [...seen].filter(([, count]) => count > 1).map(([id]) => id);
  });

describe('a new user’s first song', () => {
  it('brings the lead in by path through its preview, and analyses it from the roll', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await workspace('Tracks').click();
    expect(await leadPanel().getByText('No vocal loaded').isVisible()).toBe(true);
    // Serve mode has no file chooser: the panel offers the typed path alone.
    expect(await leadPanel().getByRole('button', { name: 'Open audio…' }).count()).toBe(0);
    await leadPanel().getByRole('button', { name: 'By path…', exact: true }).click();
    await t.page.getByLabel('Audio file path').fill(leadPath);
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    const preview = t.page.getByRole('dialog', { name: 'Preview before import' });
    const use = preview.getByRole('button', { name: 'Import this WAV', exact: true });
    await expect.poll(() => use.isEnabled(), WORK_TIMEOUT).toBe(true);
    await use.click();
    // The importing state names the file already; the loaded one says what it is.
    await expect.poll(() => leadPanel().getByText(/ · 22\.1 kHz · Mono · 16-bit WAV$/).isVisible(), WORK_TIMEOUT).toBe(true);
    expect(await leadPanel().getByText('first take.wav', { exact: true }).isVisible()).toBe(true);

    await workspace('Piano roll').click();
    await t.page.getByRole('button', { name: 'Analyse vocal', exact: true }).click();
    await workspace('Tracks').click();
    await expect.poll(() => leadPanel().getByText('Current', { exact: true }).isVisible(), WORK_TIMEOUT).toBe(true);
  });

  it('names two places from the Markers menu and seeks to one from its row', async () => {
    await workspace('Piano roll').click();
    await addMarker(0, 'Verse', 0.5);
    await addMarker(1, 'Chorus', 4.8);
    const menu = t.page.getByRole('group', { name: 'Markers (2)' });
    if (!(await menu.isVisible())) await markersMenu(2).click();
    const rows = menu.getByRole('list', { name: 'Song markers list' }).getByRole('listitem');
    expect(await rows.allTextContents()).toEqual(['00:00.500 · VerseEdit', '00:04.800 · ChorusEdit']);
    await rows.nth(1).getByRole('button', { name: '00:04.800 · Chorus' }).click();
    await expect.poll(() => t.page.getByRole('timer', { name: 'Playback position' }).textContent()).toMatch(/^00:04\.800\//);
    await t.page.keyboard.press('Escape');
  });

  it('adds the instrumental by path, whose chords are detected on their own, and detects them again from the harmony panel', async () => {
    await useInstrumentalByPath(t.page, backingPath, WORK_TIMEOUT);

    // The lead is analysed, so the chords are detected by themselves once the instrumental's beat
    // grid is known; until then the panel's button cannot start a run.
    const line = harmonies().locator('.harmony-chords > span');
    await expect.poll(() => line.textContent(), WORK_TIMEOUT).toMatch(/^\d+ chords$/);
    // A run can end between two polls: the page notes every text the chord line shows from now on.
    await t.page.evaluate(() => {
      const text = () => document.querySelector('.harmony-chords > span')?.textContent ?? '';
      const seen = [text()];
      (window as unknown as { chordLines: string[] }).chordLines = seen;
      new MutationObserver(() => {
        if (text() !== seen[seen.length - 1]) seen.push(text());
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await harmonies().getByRole('button', { name: 'Detect again', exact: true }).click();
    const lines = () => t.page.evaluate(() => (window as unknown as { chordLines: string[] }).chordLines.slice(1));
    await expect
      .poll(lines, WORK_TIMEOUT)
      .toEqual(['Detecting the chords from the instrumental…', expect.stringMatching(/^\d+ chords$/)]);
  });

  it('adds two harmony voices, each with one voice choice and its own ids', async () => {
    await harmonies().getByLabel('New voice', { exact: true }).selectOption({ label: 'Third above' });
    await harmonies().getByRole('button', { name: 'Add harmony' }).click();
    await harmonyPanel(t.page, 'Third above', WORK_TIMEOUT);
    await harmonies().getByLabel('New voice', { exact: true }).selectOption({ label: 'Fifth above' });
    await harmonies().getByRole('button', { name: 'Add harmony' }).click();
    await harmonyPanel(t.page, 'Fifth above', WORK_TIMEOUT);
    expect(await harmonies().getByText('2 voices', { exact: true }).isVisible()).toBe(true);

    for (const name of ['Third above', 'Fifth above']) {
      await t.page.getByRole('button', { name: `${name} settings`, exact: true }).first().click();
      const dialog = t.page.getByRole('dialog', { name: `${name} settings` });
      // Inside the dialog the voice's settings are open and cannot be folded away.
      await dialog.getByRole('button', { name: 'Voice, interval and sections' }).click();
      expect(await t.page.getByLabel('Voice', { exact: true }).count()).toBe(1);
      expect(await t.page.getByLabel('Harmony name', { exact: true }).count()).toBe(1);
      expect(await dialog.getByLabel('Harmony name', { exact: true }).inputValue()).toBe(name);
      expect(await repeatedIds()).toEqual([]);
      await dialog.getByRole('button', { name: 'Close track controls' }).click();
    }
    expect(await repeatedIds()).toEqual([]);
  });

  it('exports the corrected vocal to the folder the page offers', async () => {
    await t.page.getByRole('button', { name: 'Export', exact: true }).click();
    const dialog = t.page.getByRole('dialog', { name: 'Export' });
    const destination = await dialog.getByLabel('Destination file').inputValue();
    expect(dirname(destination)).toBe(t.folder);
    await dialog.getByRole('button', { name: 'Export vocal…' }).click();
    const notice = dialog.locator('.alert');
    await expect.poll(async () => ((await notice.count()) === 1 ? await notice.textContent() : ''), WORK_TIMEOUT).toContain(destination);
    expect(existsSync(destination)).toBe(true);
    expect(t.pageErrors).toEqual([]);
  });
});
