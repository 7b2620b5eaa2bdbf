// The live mix in a real browser against `varelune --serve`, tried as a new user would: a lead,
// a mono singer at −6 dB panned left and a stereo backing, played while whatever reaches the
// audio output is recorded, and compared with the mix computed here from the same samples.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { notMeasured, watchLateness } from './lateness';
import { importByPath } from './walk';
import { monoWav16, wav16 } from './wav';

const RATE = 44_100;
const SECONDS = 4;
const SINGER_DB = -6;
const SINGER_PAN = -0.35;
const BACKING_LEVEL = 0.15;

const frames = SECONDS * RATE;
const sine = (hertz: number, level: number) => Float32Array.from({ length: frames }, (_, i) => level * Math.sin((2 * Math.PI * hertz * i) / RATE));
// 331 Hz repeats only after a whole second, so no mix below repeats within the reach where a
// song's start is looked for: no lag but the true one fits it.
const lead = sine(220, 0.7);
const singer = sine(331, 0.6);
const backingLeft = sine(110, 0.5);
const backingRight = sine(165, 0.4);
/**
 * What the page decodes from a 16-bit file of these samples: the browser maps each sign's full
 * range onto ±1, so positive values are divided by 32767 and negative ones by 32768.
 */
const decoded = (samples: Float32Array) =>
  samples.map((v) => {
    const stored = Math.round(Math.max(-1, Math.min(1, v)) * 32767);
    return stored < 0 ? stored / 32768 : stored / 32767;
  });

/** Records what the page plays, from before its first script runs. */
async function recordOutput(page: Page): Promise<void> {
  // Everything the page sends to an audio output goes through a recorder first. The recorder is
  // an audio worklet placing each block on the render thread's own frame clock: a script
  // processor's playback time is taken when its event reaches the page, one audio callback late
  // or more, so its blocks cannot be placed to the frame. Even the worklet's `currentFrame` is
  // only a copy that stays a block or more behind while the page is connecting nodes as a block
  // ends (playing and pausing do), never ahead; so the recorder counts the frames it is given and
  // places them by the largest difference between `currentFrame` and that count it has seen.
  await page.addInitScript(() => {
    const store = {
      chunks: [] as { at: number; left: number[]; right: number[] }[], after: 0, recorders: new Map<BaseAudioContext, GainNode>(),
      stall: null as { starts: number; ms: number } | null,
    };
    (window as unknown as { mixRecording: typeof store }).mixRecording = store;
    // On request the page's thread is held up before a later source start, as a loaded machine does.
    const start = AudioBufferSourceNode.prototype.start as (this: AudioBufferSourceNode, ...args: unknown[]) => void;
    AudioBufferSourceNode.prototype.start = function (this: AudioBufferSourceNode, ...args: unknown[]) {
      if (store.stall !== null && store.stall.starts-- === 0) {
        const until = performance.now() + store.stall.ms;
        store.stall = null;
        while (performance.now() < until) {
          // Busy, as a thread waiting for a core is.
        }
      }
      start.apply(this, args);
    } as typeof AudioBufferSourceNode.prototype.start;
    const recorderSource = `registerProcessor('mix-recorder', class extends AudioWorkletProcessor {
      constructor() {
        super();
        this.counted = 0; this.offset = -Infinity; this.first = 0;
        this.left = new Float32Array(4096); this.right = new Float32Array(4096); this.filled = 0;
      }
      process(inputs, outputs) {
        const input = inputs[0];
        const output = outputs[0];
        const n = output[0].length;
        this.offset = Math.max(this.offset, currentFrame - this.counted);
        if (this.filled === 0) this.first = this.counted;
        this.counted += n;
        for (let c = 0; c < output.length; c += 1) {
          const channel = input[c] ?? input[0];
          if (channel === undefined) output[c].fill(0); else output[c].set(channel);
        }
        this.left.set(output[0], this.filled);
        this.right.set(output[1] ?? output[0], this.filled);
        this.filled += n;
        if (this.filled === this.left.length) {
          this.port.postMessage({ at: this.first + this.offset, left: this.left.slice(), right: this.right.slice() });
          this.filled = 0;
        }
        return true;
      }
    });`;
    const moduleUrl = URL.createObjectURL(new Blob([recorderSource], { type: 'text/javascript' }));
    const connect = AudioNode.prototype.connect as (this: AudioNode, ...args: unknown[]) => unknown;
    const disconnect = AudioNode.prototype.disconnect as (this: AudioNode, ...args: unknown[]) => void;
    AudioNode.prototype.connect = function (this: AudioNode, target: unknown, ...rest: unknown[]) {
      if (target instanceof AudioDestinationNode && this.context instanceof AudioContext) {
        const context = this.context;
        let tap = store.recorders.get(context);
        if (tap === undefined) {
          // Sound passes straight through until the recorder's module is in.
          const created = context.createGain();
          tap = created;
          connect.call(created, target);
          store.recorders.set(context, created);
          void context.audioWorklet.addModule(moduleUrl).then(() => {
            const recorder = new AudioWorkletNode(context, 'mix-recorder', {
              numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit',
            });
            recorder.port.onmessage = (event: MessageEvent<{ at: number; left: Float32Array; right: Float32Array }>) => {
              const { at, left, right } = event.data;
              store.chunks.push({ at, left: Array.from(left), right: Array.from(right) });
            };
            connect.call(recorder, target);
            connect.call(created, recorder);
            disconnect.call(created, target);
          });
        }
        return connect.call(this, tap, ...rest);
      }
      return connect.call(this, target, ...rest);
    } as typeof AudioNode.prototype.connect;
  });
}

const t = useBrowserTest({
  name: 'mix',
  files: (folder) => {
    writeFileSync(join(folder, 'lead.wav'), monoWav16(RATE, lead));
    writeFileSync(join(folder, 'singer.wav'), monoWav16(RATE, singer));
    writeFileSync(join(folder, 'backing.wav'), wav16(RATE, [backingLeft, backingRight]));
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache') } }),
  // The recorder's module comes from a blob, which the page's own policy rightly refuses.
  page: { viewport: { width: 1280, height: 900 }, bypassCSP: true, prepare: recordOutput },
});

const transport = () => t.page.getByRole('region', { name: 'Transport' });
const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();

type Chunk = { at: number; left: number[]; right: number[] };

// The page places a play's start 20 ms ahead, and places it again, up to 0.32 s ahead, while its
// thread is held up: a machine later than that cannot show whether every track starts in step.
const START_PROMISE_MS = 300;
const START_PROMISE = 'a play\'s start may be held up and still start every track in step';

type Recording = { chunks: Chunk[]; after: number; recorders: Map<BaseAudioContext, unknown>; stall: unknown };

/**
 * Plays from the start until `seconds` of the song have sounded on the context's own clock, however
 * long the machine takes, and returns what reached the output from just before the play until
 * then, frame by frame on that clock (frames no block delivered are NaN), and how late this
 * machine ran at worst meanwhile.
 */
async function record(seconds: number, stallMs = 0): Promise<{ left: number[]; right: number[]; late: number }> {
  const lateness = watchLateness();
  await transport().getByRole('button', { name: 'Stop', exact: true }).click();
  // Only what plays from now on counts: the stop's fade is over well within 50 ms.
  await t.page.evaluate((ms) => {
    const store = (window as unknown as { mixRecording: Recording }).mixRecording;
    store.chunks = [];
    // A context that does not run yet plays nothing and keeps nothing until the click resumes it.
    const contexts = [...store.recorders.keys()];
    const running = contexts.some((context) => context.state === 'running');
    store.after = Math.max(0, ...contexts.map((context) => context.currentTime)) + (running ? 0.05 : 0);
    // The second start of the play is the first singer's, after the lead's.
    store.stall = ms > 0 ? { starts: 1, ms } : null;
  }, stallMs);
  // Play only once the recording has begun, so that the song's start (and a start taken back
  // before it) lies inside it: a click that came sooner would start the song before the first
  // frame kept.
  await expect
    .poll(() =>
      t.page.evaluate(() => {
        const store = (window as unknown as { mixRecording: Recording }).mixRecording;
        const contexts = [...store.recorders.keys()];
        return contexts.every((context) => context.state !== 'running') || Math.max(0, ...contexts.map((context) => context.currentTime)) >= store.after;
      }),
    )
    .toBe(true);
  await transport().getByRole('button', { name: 'Play', exact: true }).click();
  // The frame the song first sounded at and the end of what has been recorded.
  const heard = () =>
    t.page.evaluate(() => {
      const store = (window as unknown as { mixRecording: Recording }).mixRecording;
      const rate = [...store.recorders.keys()][0]?.sampleRate ?? 44_100;
      const after = Math.ceil(store.after * rate);
      let sounded = -1;
      let end = 0;
      for (const chunk of store.chunks) {
        end = Math.max(end, chunk.at + chunk.left.length);
        if (sounded >= 0) continue;
        const i = chunk.left.findIndex((v, k) => chunk.at + k >= after && Math.abs(v) > 1e-4);
        if (i >= 0) sounded = chunk.at + i;
      }
      return { rate, sounded, end };
    });
  let until = 0;
  await expect
    .poll(async () => {
      const { rate, sounded, end } = await heard();
      until = end;
      return sounded < 0 ? 0 : (end - sounded) / rate;
    })
    .toBeGreaterThanOrEqual(seconds);
  // Stop, not Pause: on a slow machine the short song may have ended by now. What follows it is
  // left out.
  await transport().getByRole('button', { name: 'Stop', exact: true }).click();
  const late = lateness.worst();
  await lateness.stop();
  const { chunks, first } = await t.page.evaluate(() => {
    const store = (window as unknown as { mixRecording: Recording }).mixRecording;
    const rate = [...store.recorders.keys()][0]?.sampleRate ?? 44_100;
    const after = Math.ceil(store.after * rate);
    return { chunks: store.chunks.filter((chunk) => chunk.at + chunk.left.length > after), first: after };
  });
  const length = until - first;
  const left: number[] = new Array(length).fill(Number.NaN);
  const right: number[] = new Array(length).fill(Number.NaN);
  for (const chunk of chunks) {
    const skip = Math.max(0, first - chunk.at);
    for (let i = skip; i < chunk.left.length && chunk.at + i < until; i += 1) {
      left[chunk.at - first + i] = chunk.left[i]!;
      right[chunk.at - first + i] = chunk.right[i]!;
    }
  }
  // Nothing plays where the recording begins: one that opens on sound holds a play started
  // before it (a Stop that did not stop), whose start no fit can find.
  const opening = left.findIndex((v) => !Number.isNaN(v));
  expect(opening, 'no frame of the recording was delivered').toBeGreaterThanOrEqual(0);
  expect(Math.max(Math.abs(left[opening]!), Math.abs(right[opening]!)), 'the recording opens on sound: a play was already running').toBeLessThan(1e-4);
  return { left, right, late };
}

/** The first frame where the output is no longer silent. */
function onset(samples: readonly number[], threshold = 1e-4): number {
  return samples.findIndex((v) => Math.abs(v) > threshold);
}

/**
 * The frame of the recording where the song starts: from just before the onset to 0.35 s after
 * it, the lag at which the expected mix fits both channels together best. A start the page could
 * not schedule in time is taken back and placed up to 0.32 s later, so the first sound heard may
 * be its short fade. A lag whose frames were mostly never delivered cannot be judged, and would
 * otherwise fit perfectly.
 */
function songStart(recorded: { left: readonly number[]; right: readonly number[] }, expected: (channel: number) => (frame: number) => number): number {
  const channels = [recorded.left, recorded.right];
  const fits = [expected(0), expected(1)];
  const from = 4410;
  const to = 6410;
  const rough = Math.min(...channels.map((samples) => onset(samples)).filter((i) => i >= 0));
  let best = rough;
  let bestError = Number.POSITIVE_INFINITY;
  for (let lag = rough - 64; lag <= rough + 0.35 * RATE; lag += 1) {
    let error = 0;
    let heard = 0;
    for (let c = 0; c < 2; c += 1) {
      for (let k = from; k < to; k += 1) {
        const value = channels[c]![lag + k];
        if (value === undefined || Number.isNaN(value)) continue;
        error += (value - fits[c]!(k)) ** 2;
        heard += 1;
      }
    }
    if (heard <= to - from) continue;
    if (error / heard < bestError) {
      bestError = error / heard;
      best = lag;
    }
  }
  return best;
}

function largestDifference(recorded: readonly number[], start: number, expected: (frame: number) => number, from: number, to: number): number {
  let largest = 0;
  let heard = 0;
  for (let k = from; k < to; k += 1) {
    const value = recorded[start + k]!;
    if (Number.isNaN(value)) continue;
    heard += 1;
    largest = Math.max(largest, Math.abs(value - expected(k)));
  }
  expect(heard).toBeGreaterThan((to - from) / 2);
  return largest;
}

describe('the live mix', () => {
  const leadIn = decoded(lead);
  const singerIn = decoded(singer);
  const backingIn = [decoded(backingLeft), decoded(backingRight)];
  const peak = (samples: Float32Array) => samples.reduce((most, v) => Math.max(most, Math.abs(v)), 0);
  const singerGain = 10 ** (SINGER_DB / 20);
  const o = (SINGER_PAN + 1) / 2;
  const pans = [Math.cos((o * Math.PI) / 2), Math.sin((o * Math.PI) / 2)];

  it('brings in the lead, a singer at −6 dB panned left and the backing', async () => {
    await importByPath(t.page, join(t.folder, 'lead.wav'), WORK_TIMEOUT);
    await workspace('Tracks');
    await t.page.getByRole('button', { name: '+ Add track' }).click();
    await t.page.getByRole('button', { name: 'Add vocal by path…' }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, 'singer.wav'));
    await t.page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
    // A new singer opens in the piano roll for editing; the mix is set on the track page.
    await expect.poll(() => t.page.getByText('Editing singer').isVisible(), WORK_TIMEOUT).toBe(true);
    await workspace('Tracks');
    await expect.poll(() => t.page.locator('.tracks-label b').allTextContents(), WORK_TIMEOUT).toEqual(['Lead vocal', 'singer']);
    await t.page.getByRole('button', { name: 'Select singer' }).click();
    const level = t.page.getByLabel('singer level', { exact: true }).first();
    await level.focus();
    for (let step = 0; step < 12; step += 1) await t.page.keyboard.press('ArrowLeft');
    await expect.poll(() => level.getAttribute('aria-valuetext')).toBe('-6.0 dB');
    await t.page.getByLabel('singer pan').fill(String(SINGER_PAN));
  });

  it('clicks every 0.5 s at 120 bpm with every track muted: 1500 Hz on the bar, 1000 Hz at 0.7 between', async ({ skip }) => {
    await t.page.getByRole('button', { name: 'Mute Lead vocal' }).first().click();
    await t.page.getByRole('button', { name: 'Mute singer' }).first().click();
    await transport().getByRole('button', { name: 'Metronome', exact: true }).click();
    const { left, late } = await record(2.6);
    await transport().getByRole('button', { name: 'Metronome', exact: true }).click();
    await t.page.getByRole('button', { name: 'Mute Lead vocal' }).first().click();
    await t.page.getByRole('button', { name: 'Mute singer' }).first().click();
    skip(late > START_PROMISE_MS, notMeasured(late, START_PROMISE_MS, START_PROMISE));
    // A click sounds for 32 ms. A start the page could not place in time is taken back and placed
    // again later, and leaves only its short fade before the first click: no click of the grid.
    const sounding = (i: number) => Math.abs(left[i]!) >= 1e-3;
    const lastsAClick = (i: number) => {
      let last = i;
      for (let k = i; k < Math.min(left.length, i + 0.04 * RATE); k += 1) if (sounding(k)) last = k;
      return last - i >= 0.02 * RATE;
    };
    const onsets: number[] = [];
    for (let i = 0; i < left.length; i += 1) {
      if (!sounding(i)) continue;
      if ((onsets.length === 0 || i - onsets[onsets.length - 1]! > 0.2 * RATE) && lastsAClick(i)) onsets.push(i);
    }
    // Play starts at the song's start, a bar line: six clicks in 2.6 s, all on one 0.5 s grid.
    expect(onsets.length).toBeGreaterThanOrEqual(5);
    for (const i of onsets) {
      expect(Number.isNaN(left[i - 1]!)).toBe(false);
      const beats = (i - onsets[0]!) / RATE / 0.5;
      expect(Math.abs(beats - Math.round(beats)) * 0.5, `the click at frame ${i}, this machine ${Math.round(late)} ms late at worst`).toBeLessThan(0.001);
    }
    const clickAt = (start: number) => left.slice(start, start + Math.round(0.02 * RATE));
    const hertz = (samples: number[]) => {
      let crossings = 0;
      for (let i = 1; i < samples.length; i += 1) if (samples[i - 1]! < 0 && samples[i]! >= 0) crossings += 1;
      return crossings / (samples.length / RATE);
    };
    const loudest = (samples: number[]) => Math.max(...samples.map(Math.abs));
    const bar = loudest(clickAt(onsets[0]!));
    onsets.slice(0, 5).forEach((i, beat) => {
      if (beat % 4 === 0) {
        expect(hertz(clickAt(i))).toBeGreaterThan(1400);
        expect(loudest(clickAt(i)) / bar).toBeCloseTo(1, 1);
      } else {
        expect(hertz(clickAt(i))).toBeLessThan(1100);
        expect(loudest(clickAt(i)) / bar).toBeCloseTo(0.7, 1);
      }
    });
  });

  it('plays lead, singer and backing mixed at their levels under the headroom scale', async ({ skip }) => {
    const judge = ({ late }: { late: number }) => skip(late > START_PROMISE_MS, notMeasured(late, START_PROMISE_MS, START_PROMISE));
    const backingPanel = t.page.locator('.backing-panel');
    await backingPanel.getByRole('button', { name: 'By path…' }).click();
    await t.page.getByLabel('Audio file path').fill(join(t.folder, 'backing.wav'));
    await t.page.getByRole('button', { name: 'Preview this file', exact: true }).click();
    await expect.poll(() => t.page.getByRole('heading', { name: 'Preview backing track' }).isVisible()).toBe(true);
    await t.page.getByRole('button', { name: 'Use as backing track' }).click();
    await t.page.getByRole('button', { name: 'Select Instrumental' }).click();
    await expect.poll(() => backingPanel.textContent(), WORK_TIMEOUT).toContain('backing.wav');
    // Play may read enabled before the new backing holds it back: wait for the backing itself.
    await expect.poll(() => backingPanel.textContent(), WORK_TIMEOUT).not.toContain('Preparing');
    await expect.poll(() => transport().getByRole('button', { name: 'Play', exact: true }).isEnabled(), WORK_TIMEOUT).toBe(true);

    const predicted = peak(leadIn) + peak(singerIn) * singerGain + Math.max(peak(backingIn[0]!), peak(backingIn[1]!)) * BACKING_LEVEL;
    const scale = predicted > 0.98 ? 0.98 / predicted : 1;
    expect(scale).toBeLessThan(1);
    const expected = (channel: number) => (k: number) =>
      leadIn[k]! * scale + singerIn[k]! * singerGain * scale * pans[channel]! + backingIn[channel]![k]! * BACKING_LEVEL * scale;
    const recorded = await record(3.3);
    judge(recorded);
    const start = songStart(recorded, expected);
    const end = Math.min(3 * RATE, recorded.left.length - start);
    expect(end).toBeGreaterThan(2.5 * RATE);
    expect(largestDifference(recorded.left, start, expected(0), 0.1 * RATE, end)).toBeLessThan(1e-5);
    expect(largestDifference(recorded.right, start, expected(1), 0.1 * RATE, end)).toBeLessThan(1e-5);

    // The page's thread held up for 40 ms between the lead's start and the singer's, longer than
    // the start lies ahead: still the same mix, every track in step.
    const held = await record(1.5, 40);
    judge(held);
    const heldStart = songStart(held, expected);
    expect(largestDifference(held.left, heldStart, expected(0), 0.1 * RATE, RATE)).toBeLessThan(1e-5);
    expect(largestDifference(held.right, heldStart, expected(1), 0.1 * RATE, RATE)).toBeLessThan(1e-5);

    // Solo the singer: only it, 50 ms on.
    await t.page.getByRole('button', { name: 'Solo singer' }).first().click();
    const soloed = await record(1.5);
    judge(soloed);
    const soloOnly = (channel: number) => (k: number) => singerIn[k]! * singerGain * scale * pans[channel]!;
    const soloStart = songStart(soloed, soloOnly);
    expect(largestDifference(soloed.left, soloStart, soloOnly(0), 0.05 * RATE, RATE)).toBeLessThan(1e-5);
    expect(largestDifference(soloed.right, soloStart, soloOnly(1), 0.05 * RATE, RATE)).toBeLessThan(1e-5);
    await t.page.getByRole('button', { name: 'Solo singer' }).first().click();

    // Mute the lead: the singer and the backing go on.
    await t.page.getByRole('button', { name: 'Mute Lead vocal' }).first().click();
    const muted = await record(1.5);
    judge(muted);
    const noLead = (channel: number) => (k: number) => expected(channel)(k) - leadIn[k]! * scale;
    const mutedStart = songStart(muted, noLead);
    expect(largestDifference(muted.left, mutedStart, noLead(0), 0.05 * RATE, RATE)).toBeLessThan(1e-5);
    expect(largestDifference(muted.right, mutedStart, noLead(1), 0.05 * RATE, RATE)).toBeLessThan(1e-5);
    expect(t.pageErrors).toEqual([]);
  });
});
