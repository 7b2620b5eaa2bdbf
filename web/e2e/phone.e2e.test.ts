// The phone edition in a phone-sized Chromium with touch against `varelune --serve`, tried as a
// new user would: a stereo Ogg vocal imported, a key chosen and the correction applied, a note
// dragged up by touch and heard, the edits applied and exported, the session saved, reopened
// after a reload and exported again to the same bytes; nothing leaves the device. The same run
// checks that the engine compiles only in its worker, under the page's unchanged policy.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { CDPSession, Request, Response } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { useBrowserTest } from './fixture';
import { voiced, wavInForm, type WavForm } from './wav';

// The engine's renders are long: asked for less often than the usual poll.
const ENGINE_POLL = { interval: 250 };
const RATE = 44_100;
const SECONDS = 30;

/**
 * A 30-second sung line in stereo, each note 20 to 40 cents off its pitch; the right channel is
 * the louder one, so the working copy must come from it. At the test's rate in 16 bits unless said.
 */
function stereoVocal(rate = RATE, form: WavForm = { float: false, bits: 16, extensible: false }): Buffer {
  const frames = rate * SECONDS;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  const scale = [220, 246.94, 261.63, 293.66, 329.63, 293.66, 261.63, 246.94];
  const noteSeconds = 1.2;
  const gapSeconds = 0.3;
  let phase = 0;
  for (let frame = 0; frame < frames; frame += 1) {
    const t = frame / rate;
    const index = Math.floor(t / (noteSeconds + gapSeconds));
    const within = t - index * (noteSeconds + gapSeconds);
    if (t < 0.5 || t > SECONDS - 1 || within > noteSeconds) continue;
    const cents = (index % 2 === 0 ? 1 : -1) * (20 + (index % 3) * 10);
    phase += (2 * Math.PI * scale[index % scale.length]! * 2 ** (cents / 1200)) / rate;
    const envelope = Math.min(1, within * 20, (noteSeconds - within) * 20);
    right[frame] = 0.4 * envelope * voiced(phase);
    left[frame] = 0.3 * right[frame]!;
  }
  return wavInForm(rate, [left, right], form);
}

interface WavInfo {
  format: number;
  channels: number;
  rate: number;
  bits: number;
  frames: number;
}

/** Reads the format and length of a WAV, walking its chunks. */
function wavInfo(bytes: Uint8Array): WavInfo {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  expect(text(0)).toBe('RIFF');
  let at = 12;
  let info: Omit<WavInfo, 'frames'> | null = null;
  while (at + 8 <= bytes.length) {
    const size = view.getUint32(at + 4, true);
    if (text(at) === 'fmt ') {
      let format = view.getUint16(at + 8, true);
      // Extensible: the sub-format's first two bytes name the format.
      if (format === 0xfffe) format = view.getUint16(at + 32, true);
      info = { format, channels: view.getUint16(at + 10, true), rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true) };
    }
    if (text(at) === 'data' && info !== null) return { ...info, frames: size / (info.channels * (info.bits / 8)) };
    at += 8 + size + (size % 2);
  }
  throw new Error('no data chunk');
}

/** WAV forms of fewer valid bits than their containers, which the webview's decoder misreads, at another rate. */
const OTHER_RATE = 48_000;
const NARROW_FORMS: [string, WavForm][] = [
  ['16-in-24', { float: false, bits: 24, valid: 16, extensible: true }],
  ['24-in-32', { float: false, bits: 32, valid: 24, extensible: true }],
];

let vocalPath: string;
/** The notes found in the vocal first imported. */
let importedNotes = 0;
let touch: CDPSession;
const requests: Request[] = [];
const responses: Response[] = [];

const t = useBrowserTest({
  name: 'phone',
  files: (folder) => {
    const wavPath = join(folder, 'source.wav');
    writeFileSync(wavPath, stereoVocal());
    vocalPath = join(folder, 'take.ogg');
    execFileSync('sox', [wavPath, vocalPath]);
    for (const [name, form] of NARROW_FORMS) writeFileSync(join(folder, `${name}.wav`), stereoVocal(OTHER_RATE, form));
  },
  page: {
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    acceptDownloads: true,
    prepare: async (page) => {
      // What the engine worker is sent, and every sound started, as the page's own code sees them.
      await page.context().addInitScript(() => {
        const w = window as unknown as { loads: number[][]; starts: number };
        w.loads = [];
        w.starts = 0;
        const post = Worker.prototype.postMessage;
        Worker.prototype.postMessage = function (this: Worker, message: unknown, ...rest: unknown[]) {
          const m = message as { op?: string; wav?: Uint8Array };
          if (m?.op === 'load' && m.wav) w.loads.push([...m.wav.subarray(0, 44), m.wav.length]);
          return (post as (...args: unknown[]) => void).call(this, message, ...rest);
        } as typeof Worker.prototype.postMessage;
        const start = AudioBufferSourceNode.prototype.start;
        AudioBufferSourceNode.prototype.start = function (this: AudioBufferSourceNode, when?: number, offset?: number, duration?: number) {
          w.starts += 1;
          return duration === undefined ? start.call(this, when, offset) : start.call(this, when, offset, duration);
        };
      });
      page.context().on('request', (request) => requests.push(request));
      page.context().on('response', (response) => responses.push(response));
    },
    url: 'phone.html',
  },
});

beforeAll(async () => {
  touch = await t.page.context().newCDPSession(t.page);
});

const status = () => t.page.getByRole('status').first().textContent();
const alert = async () => ((await t.page.getByRole('alert').count()) > 0 ? t.page.getByRole('alert').first().textContent() : null);
const tapButton = (name: string) => t.page.getByRole('button', { name, exact: true }).tap();
const shot = (name: string) => t.page.screenshot({ path: t.picture(`phone-${name}.png`) });

/** Chooses a file through the chooser that tapping `label` opens. */
async function choose(label: string, path: string): Promise<void> {
  const chooser = t.page.waitForEvent('filechooser');
  await t.page.getByText(label, { exact: true }).tap();
  await (await chooser).setFiles(path);
}

/** Downloads what tapping the button gives: its suggested name and bytes. */
async function downloadFrom(name: string): Promise<{ name: string; bytes: Buffer }> {
  const download = t.page.waitForEvent('download');
  await tapButton(name);
  const done = await download;
  const path = join(t.folder, `${Date.now()}-${done.suggestedFilename()}`);
  await done.saveAs(path);
  return { name: done.suggestedFilename(), bytes: readFileSync(path) };
}

/** A touch drag from (x, y) by dy, in small steps as a finger moves. */
async function touchDrag(x: number, y: number, dy: number): Promise<void> {
  const point = (py: number) => [{ x, y: py, id: 1, radiusX: 4, radiusY: 4, force: 1 }];
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(y) });
  for (let step = 1; step <= 8; step += 1) {
    await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(y + (dy * step) / 8) });
  }
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

async function waitForStatus(text: string | RegExp): Promise<void> {
  await expect
    .poll(async () => {
      const error = await alert();
      if (error !== null) throw new Error(`The page reported: ${error}`);
      return status();
    }, ENGINE_POLL)
    .toMatch(text);
}

describe('phone edition', () => {
  let exported: Buffer;

  it('opens empty under the production policy, with the engine worker free of it', async () => {
    expect(await status()).toBe('Import a vocal to begin.');
    await expect.poll(() => t.page.getByText('Works on this device. No desktop connection or audio upload.', { exact: false }).count()).toBe(1);
    await shot('empty');
    const html = responses.find((response) => new URL(response.url()).pathname === '/phone.html')!;
    const policy = (await html.allHeaders())['content-security-policy'] ?? '';
    expect(policy).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+;/);
    expect(policy).not.toContain('wasm-unsafe-eval');
    expect(await t.page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
  });

  it('imports the stereo vocal as a mono 32 kHz float working copy of its louder channel', async () => {
    await choose('Import vocal', vocalPath);
    await waitForStatus(/^\d+ notes · audio stays on this device · Unsaved$/);
    const notes = Number((await status())!.split(' ')[0]);
    expect(notes).toBeGreaterThanOrEqual(10);
    importedNotes = notes;
    const loads = await t.page.evaluate(() => (window as unknown as { loads: number[][] }).loads);
    expect(loads).toHaveLength(1);
    const header = Uint8Array.from(loads[0]!.slice(0, 44));
    const length = loads[0]![44]!;
    expect(wavInfo(header)).toEqual({ format: 3, channels: 1, rate: 32_000, bits: 32, frames: Math.ceil(SECONDS * 32_000) });
    expect(length).toBe(44 + Math.ceil(SECONDS * 32_000) * 4);
    await shot('loaded');

    const worker = responses.find((response) => /\/assets\/engine\.worker-[\w-]{8}\.js$/.test(response.url()));
    expect(worker).toBeDefined();
    expect((await worker!.allHeaders())['content-security-policy']).toBeUndefined();
    // The document itself may not compile WebAssembly; the worker above did.
    const compiled = await t.page.evaluate(() =>
      WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(
        () => 'compiled',
        (error: Error) => error.name,
      ),
    );
    expect(compiled).toBe('CompileError');
  });

  it('applies the correction in a chosen key', async () => {
    await tapButton('Settings');
    await t.page.getByLabel('Key').selectOption('A');
    await expect.poll(() => t.page.getByLabel('Scale').inputValue()).toBe('major');
    await shot('settings');
    await tapButton('Close');
    await tapButton('Apply correction');
    await waitForStatus('Correction ready · compare Original and Corrected. · Unsaved');
    await expect.poll(() => t.page.getByRole('button', { name: 'Export WAV' }).isEnabled()).toBe(true);
  });

  it('drags a note up by touch and plays its preview, then applies the edit', async () => {
    // A note inside the roll's first view, scrolled to the middle of the screen, clear of the
    // transport bar.
    const plotBox = (await t.page.locator('.roll-plot').boundingBox())!;
    let box: { x: number; y: number; width: number; height: number } | null = null;
    for (const bar of await t.page.locator('g[data-note-id] .note-after').all()) {
      const candidate = await bar.boundingBox();
      if (candidate === null || candidate.x < plotBox.x || candidate.x + candidate.width > plotBox.x + plotBox.width) continue;
      await bar.evaluate((element) => element.scrollIntoView({ block: 'center' }));
      box = await bar.boundingBox();
      break;
    }
    expect(box).not.toBeNull();
    const lanes = await t.page.locator('.roll-lane-label').count();
    const laneHeight = (await t.page.locator('.roll-plot').boundingBox())!.height / lanes;
    const startsBefore = await t.page.evaluate(() => (window as unknown as { starts: number }).starts);
    // Every status line shown from here on: a short preview may be over before a poll sees it.
    await t.page.evaluate(() => {
      const w = window as unknown as { statuses: string[] };
      w.statuses = [];
      const line = document.querySelector('.phone-status')!;
      new MutationObserver(() => w.statuses.push(line.textContent ?? '')).observe(line, { childList: true, characterData: true, subtree: true });
    });
    await touchDrag(box!.x + box!.width / 2, box!.y + box!.height / 2, -2 * laneHeight);
    await waitForStatus('Note previewed · Apply updates the full vocal. · Unsaved');
    const statuses = await t.page.evaluate(() => (window as unknown as { statuses: string[] }).statuses);
    expect(statuses).toContain('Playing edited note · Apply updates the full vocal. · Unsaved');
    expect(await t.page.evaluate(() => (window as unknown as { starts: number }).starts)).toBeGreaterThan(startsBefore);
    await expect.poll(() => t.page.getByRole('button', { name: 'Apply edits' }).count()).toBe(1);
    expect(await t.page.getByRole('button', { name: 'Export WAV' }).isEnabled()).toBe(false);

    await tapButton('Note controls');
    await expect.poll(() => t.page.getByText('Selected note').count()).toBeGreaterThan(0);
    await shot('note-panel');
    await tapButton('Close');

    await tapButton('Apply edits');
    await waitForStatus('Correction ready · compare Original and Corrected. · Unsaved');
  });

  it('exports a 24-bit mono 32 kHz WAV of the working copy length and saves the session', async () => {
    const wav = await downloadFrom('Export WAV');
    expect(wav.name).toBe('take-corrected.wav');
    expect(wavInfo(wav.bytes)).toEqual({ format: 1, channels: 1, rate: 32_000, bits: 24, frames: Math.ceil(SECONDS * 32_000) });
    exported = wav.bytes;

    const session = await downloadFrom('Save');
    expect(session.name).toBe('take.dazoduvu');
    expect(session.bytes.subarray(0, 8).toString('ascii')).toBe('DAZODUVU');
    writeFileSync(join(t.folder, 'take.dazoduvu'), session.bytes);
    await waitForStatus('Session download prepared. Keep it in Files to reopen later.');
  });

  it('reopens the session after a reload and exports the same bytes', async () => {
    await t.page.reload();
    expect(await status()).toBe('Import a vocal to begin.');
    await choose('Open session', join(t.folder, 'take.dazoduvu'));
    await waitForStatus('Session opened · Apply to hear saved edits.');
    await tapButton('Apply correction');
    await waitForStatus('Correction ready · compare Original and Corrected. · Unsaved');
    const again = await downloadFrom('Export WAV');
    expect(again.name).toBe('take-corrected.wav');
    expect(again.bytes.equals(exported)).toBe(true);
  });

  it('kept every byte on the device and every control large enough for a finger', async () => {
    const origin = new URL(t.app.base).origin;
    const outside = requests.filter((request) => !request.url().startsWith(origin) && !request.url().startsWith('blob:'));
    expect(outside.map((request) => request.url())).toEqual([]);
    const sent = requests.filter((request) => request.method() !== 'GET' || request.postDataBuffer() !== null);
    expect(sent.map((request) => `${request.method()} ${request.url()}`)).toEqual([]);
    const small = await t.page.evaluate(() =>
      [...document.querySelectorAll('.phone-page button, .phone-page select, .phone-file')]
        .filter((element) => (element as HTMLElement).offsetParent !== null)
        .filter((element) => element.getBoundingClientRect().height < 44)
        .map((element) => element.textContent ?? element.getAttribute('aria-label')),
    );
    expect(small).toEqual([]);
    expect(t.pageErrors).toEqual([]);
  });

  it.each(NARROW_FORMS)('imports the same vocal written %s at 48 kHz as it was sung', async (name) => {
    await t.page.reload();
    expect(await status()).toBe('Import a vocal to begin.');
    await choose('Import vocal', join(t.folder, `${name}.wav`));
    await waitForStatus(/^\d+ notes · audio stays on this device · Unsaved$/);
    // Its working copy is as long as the take (not the noise of a file read 1.5 times too long),
    // and the same notes are found in it.
    const loads = await t.page.evaluate(() => (window as unknown as { loads: number[][] }).loads);
    expect(loads.at(-1)![44]).toBe(44 + Math.ceil(SECONDS * 32_000) * 4);
    expect(Math.abs(Number((await status())!.split(' ')[0]) - importedNotes)).toBeLessThanOrEqual(1);
    expect(t.pageErrors).toEqual([]);
  });

  it('serves the manifest and icons it names, at their real sizes', async () => {
    const manifest = await (await fetch(`${t.app.base}phone/manifest.webmanifest`)).json();
    expect(manifest).toMatchObject({
      name: 'Varelune Phone',
      short_name: 'Varelune',
      start_url: '../phone.html',
      display: 'standalone',
      background_color: '#111318',
      theme_color: '#111318',
    });
    const sizes: Record<string, string> = {};
    for (const icon of manifest.icons as { src: string; sizes: string; purpose?: string }[]) {
      const served = await fetch(new URL(icon.src, `${t.app.base}phone/`));
      expect(served.status).toBe(200);
      const bytes = Buffer.from(await served.arrayBuffer());
      if (icon.src.endsWith('.png')) {
        expect(bytes.subarray(1, 4).toString('ascii')).toBe('PNG');
        expect(`${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`).toBe(icon.sizes);
      }
      sizes[icon.src] = `${icon.sizes} ${icon.purpose ?? 'any'}`;
    }
    expect(sizes).toEqual({
      'icon.svg': 'any any',
      'icon-192.png': '192x192 any',
      'icon-512.png': '512x512 any',
      'icon-maskable-512.png': '512x512 maskable',
    });
    const touchIcon = Buffer.from(await (await fetch(`${t.app.base}phone/apple-touch-icon.png`)).arrayBuffer());
    expect([touchIcon.readUInt32BE(16), touchIcon.readUInt32BE(20)]).toEqual([180, 180]);
    const [favicon, phoneIcon] = await Promise.all(
      ['favicon.svg', 'phone/icon.svg'].map(async (path) => Buffer.from(await (await fetch(`${t.app.base}${path}`)).arrayBuffer())),
    );
    expect(favicon!.equals(phoneIcon!)).toBe(true);
  });
});
