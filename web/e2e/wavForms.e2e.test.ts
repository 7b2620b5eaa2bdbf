// Every WAV form the back end accepts, heard and drawn in a real browser at a rate other than the
// lead's. Chromium's decoder refuses 24-bit samples in 32-bit extensible containers, though the
// back end takes them, and reads the other forms of fewer valid bits than their containers as
// noise several times too long; the page's own decoding is tried with each form in the harness, then a
// singer, an instrumental and a lead of two such forms go through the studio against `varelune --serve`.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { useHarnessTest } from './harness';
import { mixLevel, tapMix } from './mixTap';
import { addSingerByPath, importByPath, leadState } from './walk';
import { monoWav16, wavInForm, type WavForm } from './wav';
import { DAMAGED_WAVS } from '../src/testing/damagedWav';
import { DAMAGED_WAV_HEADER } from '../src/domain/audio/wavSamples';

const LEAD_RATE = 44_100;
const OTHER_RATE = 48_000;
const sine = (rate: number, seconds: number, hertz: number, level: number) =>
  Float32Array.from({ length: Math.round(seconds * rate) }, (_, i) => level * Math.sin((2 * Math.PI * hertz * i) / rate));
/** 24-bit samples in 32-bit containers, written in the extensible form. */
const IN_32: WavForm = { float: false, bits: 32, valid: 24, extensible: true };

describe('the page’s decoding of every accepted WAV form at another rate than the lead’s', () => {
  const t = useHarnessTest('wav-forms');
  const forms: [string, WavForm][] = [
    ['8-bit', { float: false, bits: 8, extensible: false }],
    ['16-bit', { float: false, bits: 16, extensible: false }],
    ['24-bit', { float: false, bits: 24, extensible: false }],
    ['32-bit', { float: false, bits: 32, extensible: false }],
    ['32-bit float', { float: true, bits: 32, extensible: false }],
    ['extensible 8-bit', { float: false, bits: 8, extensible: true }],
    ['extensible 16-bit', { float: false, bits: 16, extensible: true }],
    ['extensible 24-bit', { float: false, bits: 24, extensible: true }],
    ['extensible 8-bit in 16-bit containers', { float: false, bits: 16, valid: 8, extensible: true }],
    ['extensible 8-bit in 24-bit containers', { float: false, bits: 24, valid: 8, extensible: true }],
    ['extensible 8-bit in 32-bit containers', { float: false, bits: 32, valid: 8, extensible: true }],
    ['extensible 16-bit in 24-bit containers', { float: false, bits: 24, valid: 16, extensible: true }],
    ['extensible 16-bit in 32-bit containers', { float: false, bits: 32, valid: 16, extensible: true }],
    ['extensible 24-bit in 32-bit containers', IN_32],
    ['extensible 32-bit', { float: false, bits: 32, extensible: true }],
    ['extensible 32-bit float', { float: true, bits: 32, extensible: true }],
  ];
  const SECONDS = 0.25;
  // A 48 kHz file read at 44.1 kHz: its length in the lead's frames, each channel at its own level
  // and with its own tone's shape (a sign change every half period).
  const levels = [0.5, 0.3];
  const hertz = (channel: number) => 330 * (channel + 1);
  const cases = forms.flatMap(([name, form]) => [1, 2].map((count) => [`${name} ${count === 1 ? 'mono' : 'stereo'}`, form, count] as const));
  it.each(cases)('%s is resampled and keeps every channel’s level', async (_name, form, count) => {
    const channels = levels.slice(0, count).map((level, c) => sine(OTHER_RATE, SECONDS, hertz(c), level));
    const bytes = [...wavInForm(OTHER_RATE, channels, form)];
    const decoded = await t.page.evaluate(
      ([file, rate]) => (window as unknown as { exportHarness: { decodeAt(b: number[], r: number): Promise<unknown> } }).exportHarness.decodeAt(file, rate),
      [bytes, LEAD_RATE] as const,
    ) as Record<'intoBuffer' | 'intoChannels', { frames: number; peaks: number[]; crossings: number[] } | { refused: string }>;
    for (const result of [decoded.intoBuffer, decoded.intoChannels]) {
      expect(result).not.toHaveProperty('refused');
      const { frames, peaks, crossings } = result as { frames: number; peaks: number[]; crossings: number[] };
      expect(Math.abs(frames - SECONDS * LEAD_RATE)).toBeLessThanOrEqual(2);
      expect(peaks).toHaveLength(count);
      peaks.forEach((peak, c) => expect(Math.abs(peak - levels[c]!)).toBeLessThan(0.02));
      crossings.forEach((crossed, c) => expect(Math.abs(crossed - 2 * hertz(c) * SECONDS)).toBeLessThanOrEqual(3));
    }
  });
});

describe('the page’s decoding of a WAV whose header the back end refuses as damaged', () => {
  const t = useHarnessTest('wav-forms-damaged');
  // The decoders of the singers, the backing and the engine (into a buffer), and of the harmony
  // files and the export (into channels), at the file's rate and at another.
  it.each(DAMAGED_WAVS)('with %s is refused with the back end’s sentence, never decoded as noise', async (_name, file) => {
    for (const rate of [48_000, LEAD_RATE]) {
      const decoded = await t.page.evaluate(
        ([bytes, at]) => (window as unknown as { exportHarness: { decodeAt(b: number[], r: number): Promise<unknown> } }).exportHarness.decodeAt(bytes, at),
        [[...file], rate] as [number[], number],
      );
      expect(decoded).toEqual({ intoBuffer: { refused: DAMAGED_WAV_HEADER }, intoChannels: { refused: DAMAGED_WAV_HEADER } });
    }
  });
});

// Refused by the webview's decoder, and read by it as noise 1.5 times too long.
const STUDIO_FORMS: [string, WavForm, string][] = [
  ['24-bit samples in 32-bit containers', IN_32, '24-in-32'],
  ['16-bit samples in 24-bit containers', { float: false, bits: 24, valid: 16, extensible: true }, '16-in-24'],
];

/** The singer's level as the mix played it, in each form in turn. */
const heardLevels: number[] = [];

describe.each(STUDIO_FORMS)('a singer, an instrumental and a lead of %s', (_name, form, tag) => {
  const SECONDS = 4;
  const t = useBrowserTest({
    name: `wav-forms-studio-${tag}`,
    files: (folder) => {
      writeFileSync(join(folder, 'lead.wav'), monoWav16(LEAD_RATE, sine(LEAD_RATE, SECONDS, 220, 0.5)));
      const stereo = (hertz: number) => [sine(OTHER_RATE, SECONDS, hertz, 0.5), sine(OTHER_RATE, SECONDS, hertz * 1.5, 0.4)];
      writeFileSync(join(folder, 'take.wav'), wavInForm(OTHER_RATE, stereo(330), form));
      writeFileSync(join(folder, 'band.wav'), wavInForm(OTHER_RATE, stereo(110), form));
      writeFileSync(join(folder, 'wide.wav'), wavInForm(OTHER_RATE, [sine(OTHER_RATE, SECONDS, 262, 0.5)], form));
    },
    serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache') } }),
    page: { viewport: { width: 1280, height: 720 }, prepare: tapMix },
  });

  const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name, exact: true }).click();
  /** The mix's level, the median of several readings a tenth of a second apart. */
  const steadyLevel = async () => {
    const readings: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      readings.push(await mixLevel(t.page));
      await t.page.waitForTimeout(100);
    }
    return readings.sort((a, b) => a - b)[3]!;
  };
  const transport = () => t.page.getByRole('region', { name: 'Transport' });
  const alerts = () => t.page.getByRole('alert').allTextContents();
  /** The tallest column of a track's drawn waveform, out of its lane's 34; 0 when none is drawn. */
  const tallest = async (label: string) => {
    const wave = t.page.locator('.track-lane').filter({ hasText: label }).locator('.track-clip-wave path');
    if ((await wave.count()) === 0) return 0;
    return wave.evaluate((path) => Math.max(0, ...Array.from((path.getAttribute('d') ?? '').matchAll(/v([\d.]+)/g), (match) => Number(match[1]))));
  };

  /** The preview's clock before the channels: the file's 4 seconds, not a file read too long. */
  const previewShows = async (channels: string) => expect(await t.page.locator('.audio-preview').textContent()).toContain(`0:04 · ${channels}`);

  it('brings in a 44.1 kHz lead', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await importByPath(t.page, join(t.folder, 'lead.wav'), WORK_TIMEOUT);
  });

  it('adds a 48 kHz singer of that form, drawn and heard', async () => {
    await addSingerByPath(t.page, join(t.folder, 'take.wav'), 'take', WORK_TIMEOUT);
    await workspace('Tracks');
    await expect.poll(() => tallest('take'), WORK_TIMEOUT).toBeGreaterThan(10);
    expect((await alerts()).join(' | ')).not.toContain('Vocal tracks');

    // With the lead muted, what the mix plays is the singer.
    await t.page.getByRole('button', { name: 'Mute Lead vocal' }).first().click();
    const play = transport().getByRole('button', { name: 'Play', exact: true });
    await expect.poll(() => play.isEnabled(), WORK_TIMEOUT).toBe(true);
    await play.click();
    await expect.poll(() => mixLevel(t.page), WORK_TIMEOUT).toBeGreaterThan(0.1);
    // The same take in every form is heard at one level (a misread file plays as noise of another).
    const heard = await steadyLevel();
    const first = heardLevels[0];
    heardLevels.push(heard);
    if (first !== undefined) expect(Math.abs(heard - first)).toBeLessThanOrEqual(0.1 * first);
    await transport().getByRole('button', { name: 'Stop', exact: true }).click();
    await t.page.getByRole('button', { name: 'Mute Lead vocal' }).first().click();

    for (const colorScheme of ['light', 'dark'] as const) {
      await t.page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
      await t.page.mouse.move(0, 0);
      await t.page.screenshot({ path: t.picture(`singer-${tag}-${colorScheme}.png`) });
    }
    await t.page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  });

  it('previews a 48 kHz instrumental of that form and takes it into the mix', async () => {
    const panel = t.page.locator('.backing-panel');
    await panel.getByRole('button', { name: 'By path…' }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, 'band.wav'));
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    await expect.poll(() => t.page.locator('.audio-preview').textContent(), WORK_TIMEOUT).toContain('Stereo');
    expect(await t.page.locator('.audio-preview').textContent()).not.toContain('Preview unavailable');
    await previewShows('Stereo');
    for (const colorScheme of ['light', 'dark'] as const) {
      await t.page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
      await t.page.screenshot({ path: t.picture(`preview-${tag}-${colorScheme}.png`) });
    }
    await t.page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
    await t.page.getByRole('button', { name: 'Use as backing track' }).click();
    await t.page.getByRole('button', { name: 'Select Instrumental' }).click();
    await expect.poll(() => panel.textContent(), WORK_TIMEOUT).toContain('band.wav');
    await expect.poll(() => panel.textContent(), WORK_TIMEOUT).not.toContain('Preparing');
    expect(await panel.textContent()).not.toContain('Unavailable');
  });

  it('previews and imports a 48 kHz lead of that form', async () => {
    await t.page.getByRole('button', { name: 'Select Lead vocal' }).click();
    await t.page.locator('.lead-import').getByRole('button', { name: 'Replace by path…', exact: true }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, 'wide.wav'));
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    const use = t.page.getByRole('button', { name: 'Import this WAV', exact: true });
    await expect.poll(() => t.page.locator('.audio-preview').textContent(), WORK_TIMEOUT).toContain('Mono');
    await previewShows('Mono');
    expect(await t.page.locator('.audio-preview path').count()).toBeGreaterThan(0);
    await use.click();
    // The importing state already names the file, and the lead it replaces is imported: the
    // panel's state with the new name says when it is in.
    await expect.poll(() => leadState(t.page), WORK_TIMEOUT).toEqual({ state: 'ready', name: 'wide.wav', stage: 'imported' });
    expect(t.pageErrors).toEqual([]);
  });
});

describe('previewing a file as a new user would', () => {
  const damaged = (index: number) => `damaged-${index}.wav`;
  const t = useBrowserTest({
    name: 'wav-forms-preview',
    files: (folder) => {
      writeFileSync(join(folder, 'lead.wav'), monoWav16(LEAD_RATE, sine(LEAD_RATE, 1, 220, 0.5)));
      DAMAGED_WAVS.forEach(([, bytes], index) => writeFileSync(join(folder, damaged(index)), bytes));
      for (const seconds of [3.9, 45]) writeFileSync(join(folder, `${seconds} s.wav`), monoWav16(OTHER_RATE, sine(OTHER_RATE, seconds, 220, 0.5)));
    },
    page: { viewport: { width: 1280, height: 720 } },
  });
  const preview = () => t.page.locator('.audio-preview');
  const cancel = async () => {
    await preview().getByRole('button', { name: 'Cancel preview', exact: true }).click();
    await expect.poll(() => preview().count()).toBe(0);
  };

  it('brings in a lead', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    await importByPath(t.page, join(t.folder, 'lead.wav'), WORK_TIMEOUT);
  });

  it.each(DAMAGED_WAVS.map(([name], index) => [name, index] as const))(
    'refuses an instrumental with %s as the back end refuses it, before it is heard or drawn',
    async (_name, index) => {
      const path = join(t.folder, damaged(index));
      await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks', exact: true }).click();
      await t.page.getByRole('region', { name: 'Instrumental' }).getByRole('button', { name: 'By path…', exact: true }).click();
      await t.page.getByLabel('Audio file path').fill(path);
      await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
      const alert = preview().getByRole('alert');
      await expect.poll(() => alert.count(), WORK_TIMEOUT).toBe(1);
      expect(await alert.textContent()).toBe(`Preview unavailable${DAMAGED_WAV_HEADER}`);
      expect(await preview().getByRole('button', { name: 'Use as backing track' }).isDisabled()).toBe(true);
      expect(await preview().getByRole('img', { name: 'Waveform' }).count()).toBe(0);
      await cancel();
      // The back end refuses the same file with the same sentence.
      const reply = await fetch(`${t.app.base}ipc/import_audio`, {
        method: 'POST',
        headers: { 'x-varelune-token': t.app.token, 'content-type': 'application/json' },
        body: JSON.stringify({ request: { sourcePath: path } }),
      });
      expect(reply.ok).toBe(false);
      expect(await reply.json()).toMatchObject({ code: 'invalid_input', message: DAMAGED_WAV_HEADER });
    },
  );

  // [the file's length, as its clock reads it]
  it.each([[3.9, '0:04'], [45, '0:45']] as const)('shows a file of %s s at 48 kHz as %s long, and its position at the end as no later', async (seconds, shown) => {
    await t.page.getByRole('button', { name: 'Select Lead vocal' }).click();
    await t.page.locator('.lead-import').getByRole('button', { name: 'Replace by path…', exact: true }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, `${seconds} s.wav`));
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    const play = preview().getByRole('button', { name: 'Play preview', exact: true });
    await expect.poll(() => play.count(), WORK_TIMEOUT).toBe(1);
    expect(await preview().textContent()).toContain(`${shown} · Mono · Waveform scaled to fit`);
    const clock = preview().locator('.btn-row .mono');
    expect(await clock.textContent()).toBe(`0:00 / ${shown}`);
    if (seconds < 10) {
      // Played through to its end, where the element stops.
      await play.click();
      const played = async () => ({ clock: await clock.textContent(), stopped: (await play.count()) === 1 });
      await expect.poll(played, WORK_TIMEOUT).toEqual({ clock: `${shown} / ${shown}`, stopped: true });
    }
    // Moved to the end of the position slider.
    await preview().getByLabel('Position').focus();
    await t.page.keyboard.press('End');
    await expect.poll(() => clock.textContent(), WORK_TIMEOUT).toBe(`${shown} / ${shown}`);
    await cancel();
  });
});
