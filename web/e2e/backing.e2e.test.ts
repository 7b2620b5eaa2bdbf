// The instrumental in a real browser against `varelune --serve`, tried as a new user would: a sung
// lead and its backing (clicks at 104 BPM in 4/4 under an E♭ major progression) that starts 1.25 s
// later, both brought in by typed path through the listen-first preview; then the suggested
// timing heard and kept, the key, the beat grid, bar one and the chords read from the backing.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { addChords, addClicks, addMelody, eFlatProgression } from '../src/testing/songSignals';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { analyseLead, harmonyPanel, importByPath, leadCorrected } from './walk';
import { monoWav16, wav16 } from './wav';

const RATE = 22_050;
const BEAT = 60 / 104;
const BAR = 4 * BEAT;
const OFFSET = 1.25;
/** The backing's first downbeat on its own timeline, and so on the lead's. */
const FIRST_DOWNBEAT = 0.5;
const BAR_ONE = FIRST_DOWNBEAT + OFFSET;
/** Mean absolute left-minus-right before and after a time, read back with libsndfile. */
const SIDE_DIFFERENCE = `
import json, sys
import numpy, soundfile
data, rate = soundfile.read(sys.argv[1], dtype='float64', always_2d=True)
cut = int(float(sys.argv[2]) * rate)
side = numpy.abs(data[:, 0] - data[:, 1])
print(json.dumps([float(side[:cut].mean()), float(side[cut:].mean())]))
`;

let leadPath: string;
let backingPath: string;
let longPath: string;

interface ChordSpan {
  start: number;
  end: number;
  root: number;
  tones: number[];
}

const t = useBrowserTest({
  name: 'backing',
  files: (folder) => {
    const seconds = 40;
    const bars = Math.floor((seconds - BAR_ONE - 1) / BAR);
    const lead = new Float32Array(seconds * RATE);
    addMelody(lead, RATE, eFlatProgression(bars, BAR, BAR_ONE), 0.3);
    const left = new Float32Array(seconds * RATE);
    addChords(left, RATE, eFlatProgression(bars, BAR, FIRST_DOWNBEAT));
    addClicks(left, { rate: RATE, seconds, bpm: 104, firstBeat: FIRST_DOWNBEAT, beatsPerBar: 4, firstDownbeat: 0, level: 0.3 });
    leadPath = join(folder, 'lead.wav');
    backingPath = join(folder, 'backing.wav');
    longPath = join(folder, 'long.wav');
    writeFileSync(leadPath, monoWav16(RATE, lead));
    writeFileSync(backingPath, wav16(RATE, [left, left.map((value) => value * 0.8)]));
    writeFileSync(longPath, monoWav16(8000, new Float32Array(601 * 8000)));
  },
  page: { viewport: { width: 1280, height: 900 }, colorScheme: 'dark' },
});

const backingPanel = () => t.page.locator('.backing-panel');
const alignStatus = () => t.page.getByRole('group', { name: 'Auto-align' }).getByRole('status').textContent();

describe('backing track', () => {
  it('imports the lead and the instrumental by path through the preview', async () => {
    // A loaded machine takes more than the poll's one second to answer the page's first command.
    await expect.poll(() => t.page.locator('.shell-status .shell-text').textContent(), WORK_TIMEOUT).toContain('Desktop shell connected');
    await importByPath(t.page, leadPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await leadCorrected(t.page, WORK_TIMEOUT);

    await backingPanel().getByRole('button', { name: 'By path…' }).click();
    await t.page.getByLabel('Audio file path').fill(`  ${backingPath}  `);
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    await expect.poll(() => t.page.getByRole('heading', { name: 'Preview backing track' }).isVisible()).toBe(true);
    await expect.poll(() => t.page.locator('.audio-preview').textContent(), WORK_TIMEOUT).toContain('Stereo');
    await t.page.getByRole('button', { name: 'Use as backing track' }).click();
    // A loaded instrumental is a track of its own: its panel shows once it is selected.
    await t.page.getByRole('button', { name: 'Select Instrumental' }).click();
    await expect.poll(() => backingPanel().textContent(), WORK_TIMEOUT).toContain('backing.wav');
    await expect.poll(() => backingPanel().textContent(), WORK_TIMEOUT).not.toContain('Preparing');
    expect(await backingPanel().textContent()).not.toContain('Backing unavailable');
  });

  it('suggests the instrumental 1.25 s later, plays it on Listen and keeps it', async () => {
    await expect.poll(alignStatus, WORK_TIMEOUT).toMatch(/instrumental \d+ ms later/);
    const offered = Number(/instrumental (\d+) ms later/.exec((await alignStatus()) ?? '')![1]) / 1000;
    // The match moves in 20 ms steps.
    expect(Math.abs(offered - OFFSET)).toBeLessThanOrEqual(0.041);
    await t.page.getByRole('button', { name: 'Listen', exact: true }).click();
    await expect.poll(alignStatus).toContain('Previewing');
    await t.page.getByRole('button', { name: 'Keep', exact: true }).click();
    await expect.poll(() => t.page.locator('#backing-timing').inputValue()).toBe(String(offered));
    await expect.poll(alignStatus).toContain('set');
  });

  it('ranks D# major first from the instrumental', async () => {
    // With an instrumental the key panel sits in its row, beside the beat grid.
    await t.page.getByRole('button', { name: 'Select Instrumental' }).click();
    const keys = t.page.getByRole('list', { name: 'Key candidates' });
    await t.page.locator('.key-detection .disclosure-summary').click();
    await expect.poll(() => keys.locator('li').first().textContent(), WORK_TIMEOUT).toContain('D# major');
  });

  it('writes the detected grid and starts bar one on the first downbeat', async () => {
    const grid = t.page.locator('.beat-grid');
    await expect.poll(() => grid.locator('.disclosure-summary').textContent(), WORK_TIMEOUT).toContain('104 BPM');
    await grid.locator('.disclosure-summary').click();
    await grid.getByRole('button', { name: 'Use detected grid' }).click();
    await expect.poll(() => t.page.locator('#rhythm-bpm').inputValue()).toBe('104');
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Piano roll' }).click();
    await t.page.getByRole('button', { name: 'Meter 4/4' }).click();
    const barOne = Number(/Bar 1: ([\d.]+) s/.exec((await t.page.getByRole('status', { name: 'Bar 1 start' }).textContent()) ?? '')![1]);
    // Bar one lies on the first downbeat, give or take the kept timing's and the phase's rounding.
    expect(Math.abs(barOne - BAR_ONE)).toBeLessThanOrEqual(0.05);
    await t.page.getByRole('button', { name: 'Meter 4/4' }).click();
  });

  it('detects the progression on the lead’s timeline', async () => {
    const lane = t.page.locator('.chords-lane');
    await lane.getByRole('button', { name: 'Detect' }).click();
    // Until this run answers, the lane shows the chords found on their own when the grid came.
    const detecting = () => lane.getByRole('status').filter({ hasText: 'Detecting chords' }).count();
    const labels = () => t.page.locator('.chord-block').evaluateAll((items) => items.map((item) => item.getAttribute('aria-label') ?? ''));
    /** Start of the first E♭ major chord (spelled in the key found, or with sharps without one). */
    const firstTonic = async () => {
      const label = (await labels()).find((text) => /^(D#|Eb)\b/.test(text) && !/^(D#|Eb)m/.test(text));
      const match = label === undefined ? null : /(\d+):(\d+\.\d+) to/.exec(label);
      return match === null ? null : Number(match[1]) * 60 + Number(match[2]);
    };
    const fromBarOne = async () => ((await detecting()) > 0 ? 'detecting' : Math.abs(((await firstTonic()) ?? 99) - BAR_ONE));
    await expect.poll(fromBarOne, WORK_TIMEOUT).toBeLessThanOrEqual(0.1);
    const names = (await labels()).map((label) => label.split(/[ ,]/)[0]);
    expect(names.length).toBeGreaterThan(8);
    // Only the chords of E♭ major's first six degrees were played; an odd block at a change may differ.
    const inKey = names.filter((name) => /^(D#|Eb|Fm|Gm|G#|Ab|A#|Bb|Cm)$/.test(name!));
    expect(inKey.length).toBeGreaterThanOrEqual(0.8 * names.length);
  });

  it('sends a new harmony voice the chords on the lead’s timeline', async () => {
    // The chords as the roll's lane shows them, on the lead's timeline (they are stored on the backing's).
    const shown = await t.page.locator('.chord-block').evaluateAll((items) =>
      items.map((item) => /(\d+):(\d+\.\d+) to/.exec(item.getAttribute('aria-label') ?? '')),
    );
    const starts = shown.map((match) => (match === null ? Number.NaN : Number(match[1]) * 60 + Number(match[2])));
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks' }).click();
    const asked = t.page.waitForRequest(
      (request) => request.method() === 'POST' && new URL(request.url()).pathname === '/ipc/render_harmony',
      WORK_TIMEOUT,
    );
    await t.page.getByRole('region', { name: 'Harmonies' }).getByRole('button', { name: 'Add harmony' }).click();
    const body = (await asked).postDataJSON() as { request?: { chords: ChordSpan[] }; chords?: ChordSpan[] };
    const chords = body.request?.chords ?? body.chords ?? [];
    const voice = await harmonyPanel(t.page, 'Third above', WORK_TIMEOUT);
    await voice.getByRole('button', { name: 'Remove Third above' }).click();
    await expect.poll(() => t.page.getByRole('button', { name: 'Select Third above' }).count()).toBe(0);
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Piano roll' }).click();
    expect(starts.length).toBeGreaterThan(8);
    // Sent as heard: each chord where the lane shows it, not an offset earlier.
    expect(chords).toHaveLength(starts.length);
    // Each chord change where the lane shows it (the lane clips the first block to the song's
    // start and the last one to its end), not an offset earlier.
    const changes = starts.slice(1, -1).map((start, index) => Math.abs(chords[index + 1]!.start - start));
    expect(Math.max(...changes)).toBeLessThanOrEqual(0.011);
  });

  it('marks a chorus on the roll and counts bars from the first downbeat', async () => {
    await t.page.getByRole('button', { name: 'Markers (0)', exact: true }).click();
    await t.page.getByRole('group', { name: 'Markers (0)' }).getByRole('button', { name: 'Add marker' }).click();
    const editor = t.page.locator('.marker-editor');
    await editor.getByLabel('Name').fill('Chorus');
    await editor.getByLabel('Position in seconds').fill('60');
    await editor.getByRole('button', { name: 'Save marker' }).click();
    expect(await editor.textContent()).toContain('Enter a name and a time within the song.');
    await editor.getByLabel('Position in seconds').fill('10');
    await editor.getByRole('button', { name: 'Save marker' }).click();
    await expect.poll(() => t.page.getByRole('button', { name: 'Jump to Chorus at 00:10.000' }).count()).toBe(1);
    expect(await t.page.getByRole('button', { name: 'Markers (1)', exact: true }).count()).toBe(1);

    await t.page.getByRole('group', { name: 'Timeline ruler' }).getByRole('button', { name: /Bars/ }).click();
    const first = t.page.locator('.ruler-tick[title="1.1"]');
    await expect.poll(() => first.count()).toBe(1);
  });

  it('nudges the chorus from its ruler flag and opens it there for editing', async () => {
    await t.page.getByRole('button', { name: 'Marker Chorus at 00:10.000' }).focus();
    await t.page.keyboard.press('ArrowRight');
    const flag = t.page.getByRole('button', { name: 'Marker Chorus at 00:10.050' });
    await expect.poll(() => flag.count()).toBe(1);
    await flag.dblclick();
    const editor = t.page.locator('.marker-editor');
    await expect.poll(() => editor.getByRole('heading').textContent()).toBe('Edit marker');
    expect(await editor.getByLabel('Name').inputValue()).toBe('Chorus');
    await editor.getByRole('button', { name: 'Cancel' }).click();
  });

  it('corrects a chord in its editor and nudges a chord boundary', async () => {
    const first = t.page.locator('.chord-block').first();
    await first.click();
    const editor = t.page.locator('.chord-editor');
    await expect.poll(() => editor.getByRole('radiogroup', { name: /^Circle of fifths/ }).count()).toBe(1);
    await editor.getByRole('radio', { name: /Minor 7th$/ }).check();
    await editor.getByRole('button', { name: 'Save chord' }).click();
    await expect.poll(async () => (await first.getAttribute('aria-label'))?.split(/[ ,]/)[0]).toMatch(/m7$/);
    expect(await first.getAttribute('title')).toContain('set by you');

    const end = () => t.page.locator('.chord-block').first().getAttribute('aria-label').then((label) => /to (\d+):(\d+\.\d+)/.exec(label ?? ''));
    const endOf = async () => {
      const match = await end();
      return match === null ? Number.NaN : Number(match[1]) * 60 + Number(match[2]);
    };
    const was = await endOf();
    await t.page.locator('.chord-edge[data-edge="end"]').first().focus();
    await t.page.keyboard.press('ArrowRight');
    // A quarter of a beat at 104 BPM (0.144 s), landing on the quarter-beat grid.
    await expect.poll(async () => (await endOf()) - was).toBeGreaterThan(0.05);
    expect((await endOf()) - was).toBeLessThan(0.25);
  });

  it('leaves the lead out of a section chosen under Sings in', async () => {
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks' }).click();
    await t.page.getByRole('button', { name: 'Select Lead vocal' }).click();
    const summary = t.page.locator('.lead-sections .disclosure-summary');
    await expect.poll(() => summary.textContent()).toBe('Sings in every section');
    await summary.click();
    const sections = t.page.getByRole('group', { name: 'Sections the lead sings in' });
    await sections.getByRole('button', { name: 'Chorus', exact: true }).click();
    await expect.poll(() => summary.textContent()).toBe('Sings in 1 of 2 sections');
    expect(await sections.getByRole('button', { name: 'Chorus', exact: true }).getAttribute('aria-pressed')).toBe('false');
    await t.page.getByRole('button', { name: 'Sing everywhere' }).click();
    await expect.poll(() => summary.textContent()).toBe('Sings in every section');
    // The sections belong to the mix, not to the lead's correction, and ask for no render; the export
    // starts once the lead's render is current, so that no render begins when the export lets go of
    // the page and clears its notice.
    await expect.poll(() => t.page.locator('.lead-import .render-badge').first().textContent(), WORK_TIMEOUT).toBe('Current');
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Piano roll' }).click();
  });

  it('exports the original vocal with the instrumental it was aligned to', async () => {
    await t.page.getByRole('button', { name: 'Export', exact: true }).click();
    const dialog = t.page.getByRole('dialog', { name: 'Export' });
    await dialog.getByLabel('Content').selectOption({ label: 'Original vocal + instrumental' });
    await dialog.getByLabel('Format').selectOption({ label: 'WAV 24-bit' });
    const path = join(t.folder, 'with backing.wav');
    await dialog.getByLabel('Destination file').fill(path);
    await dialog.getByRole('button', { name: 'Export mix…' }).click();
    const notice = dialog.locator('.alert');
    await expect.poll(async () => ((await notice.count()) === 1 ? await notice.textContent() : ''), WORK_TIMEOUT).toContain(path);
    await dialog.getByRole('button', { name: 'Close export' }).click();
    // The lead is mono and centred; only the instrumental (its right channel at 0.8 of its left)
    // makes the two sides differ, and only from its offset on.
    const [before, after] = JSON.parse(
      execFileSync('/usr/bin/python3', ['-c', SIDE_DIFFERENCE, path, String(OFFSET)], { encoding: 'utf8' }),
    ) as [number, number];
    expect(before).toBeLessThan(1e-4);
    expect(after).toBeGreaterThan(1e-3);
  });

  it('refuses to preview a song over ten minutes', async () => {
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks' }).click();
    await t.page.locator('.lead-import').getByRole('button', { name: /^(Replace )?by path…$/i }).click();
    await t.page.getByLabel('Audio file path').fill(longPath);
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    await expect.poll(() => t.page.locator('.audio-preview').textContent(), WORK_TIMEOUT).toContain(
      'Preview supports songs up to 10 minutes long.',
    );
    expect(await t.page.getByRole('button', { name: 'Import this WAV' }).isDisabled()).toBe(true);
    await t.page.getByRole('button', { name: 'Cancel preview' }).click();
    expect(t.pageErrors).toEqual([]);
  });
});
