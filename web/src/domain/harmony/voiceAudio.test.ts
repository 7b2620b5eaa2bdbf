import { describe, expect, it } from 'vitest';
import { inOneGo, type FrameSlicer } from '../audio/frameSlicer';
import { peakOf, waveformPeaks } from '../audio/peaks';
import { inSlices, PIECE_FRAMES } from '../../shell/slices';
import { gateToRanges, panMono, type TimeRange } from './model';
import {
  mixToMono,
  prepareVoiceAudio,
  storedVoiceAudio,
  sumHarmonyBus,
  type VoiceAudioSource,
  type VoiceBufferCache,
  type VoiceBuffers,
} from './voiceAudio';

describe('voice samples', () => {
  it('averages channels into mono', () => {
    expect(Array.from(mixToMono([Float32Array.of(1, 0), Float32Array.of(0, -1)]))).toEqual([0.5, -0.5]);
  });

  it('makes min/max columns that always include zero and count non-finite samples as silence', async () => {
    const peaksOf = async (raw: Float32Array) =>
      (await prepareVoiceAudio(undefined, { scope: 's', raw, sampleRate: 10, ranges: null }, ownBuffers().buffers, inOneGo)).audio.peaks;
    expect(await peaksOf(Float32Array.of(0.5, 0.25, Number.NaN, -0.5))).toEqual([
      { min: 0, max: 0.5 },
      { min: 0, max: 0.25 },
      { min: 0, max: 0 },
      { min: -0.5, max: 0 },
    ]);
    expect(await peaksOf(new Float32Array(0))).toEqual([]);
    expect(await peaksOf(new Float32Array(5000))).toHaveLength(1200);
  });
});

/** Cuts [0, count) into pieces of `size` frames. */
function piecesOf(size: number): FrameSlicer {
  return async (count, work) => {
    for (let from = 0; from < count; from += size) work(from, Math.min(count, from + size));
  };
}

/** Buffers that hold their own samples, as an audio buffer does, counting the silent ones made. */
function ownBuffers() {
  const made: { own: Float32Array }[] = [];
  const buffers: VoiceBuffers<{ own: Float32Array }> = {
    owner: () => null,
    blank: (length) => {
      const buffer = { own: new Float32Array(Math.max(1, length)) };
      made.push(buffer);
      return buffer;
    },
    samplesOf: (buffer) => buffer.own,
  };
  return { made, buffers };
}

/** A voice with every kind of sample a render may hold: loud, soft, negative, not finite. */
function voice(length: number): Float32Array {
  const samples = Float32Array.from({ length }, (_, i) => Math.sin(i * 0.37) * 0.8);
  for (const [at, value] of [[3, Number.NaN], [41, Number.POSITIVE_INFINITY], [130, -0.95]] as const) {
    if (at < length) samples[at] = value;
  }
  return samples;
}

describe('voice audio made in slices', () => {
  const RANGES: [string, TimeRange[] | null][] = [
    ['throughout', null],
    ['one range', [{ start: 0.1, end: 0.35 }]],
    ['overlapping ranges', [{ start: 0, end: 0.2 }, { start: 0.15, end: 0.6 }]],
    ['past the end and before the start', [{ start: -1, end: 0.05 }, { start: 0.5, end: 99 }]],
    ['shorter than its fades', [{ start: 0.3, end: 0.3005 }, { start: 0.031, end: 0.04 }]],
  ];
  const cases = RANGES.flatMap(([name, ranges]) =>
    [0, 1, 63, 64, 65, 3 * 64 + 17, 700].flatMap((length) => [1, 7, 64].map((piece) => [name, length, piece, ranges] as const)),
  );

  it.each(cases)('equals the one-go gate, peak and columns (%s, %i frames, pieces of %i)', async (_name, length, piece, ranges) => {
    const raw = voice(length);
    const { buffers } = ownBuffers();
    const { audio } = await prepareVoiceAudio(undefined, { scope: 's', raw, sampleRate: 1000, ranges }, buffers, piecesOf(piece));
    const gated = ranges === null ? raw : gateToRanges([raw], 1000, ranges)[0]!;
    expect(Array.from(audio.samples)).toEqual(Array.from(gated));
    expect(audio.peak).toBe(peakOf([gated]));
    expect(audio.peaks).toEqual(waveformPeaks(gated, 1200));
  });

  it('equals the one-go result over several of the page\'s own slices', async () => {
    const raw = voice(3 * PIECE_FRAMES + 17);
    const ranges = [{ start: 0.5, end: 2.5 }, { start: 3, end: 3.4 }];
    const { buffers } = ownBuffers();
    const { audio } = await prepareVoiceAudio(undefined, { scope: 's', raw, sampleRate: 48_000, ranges }, buffers, inSlices);
    const gated = gateToRanges([raw], 48_000, ranges)[0]!;
    expect(audio.samples).toEqual(gated);
    expect([audio.peak, audio.peaks]).toEqual([peakOf([gated]), waveformPeaks(gated, 1200)]);
  });

  it("writes the audio into the buffer's own samples, or plays the buffer its samples live in", async () => {
    const { made, buffers } = ownBuffers();
    const raw = new Float32Array(10).fill(0.5);
    const source = { scope: 's', raw, sampleRate: 10, ranges: [{ start: 0, end: 0.5 }] };
    const { audio } = await prepareVoiceAudio(undefined, source, buffers, inOneGo);
    expect(audio.samples).toBe(audio.buffer!.own);
    expect([audio.samples[2], audio.samples[9]]).toEqual([0.5, 0]);
    // Heard throughout, a voice whose samples arrived in a buffer plays that buffer: nothing is made.
    const arrived = { own: raw };
    const whole = await prepareVoiceAudio(undefined, { ...source, ranges: null }, { ...buffers, owner: () => arrived }, inOneGo);
    expect(whole.audio.samples).toBe(raw);
    expect(whole.audio.buffer).toBe(arrived);
    expect(made).toHaveLength(1);
    // A buffer that cannot hold the samples as they are (an empty voice has one silent frame) is not used.
    const empty = await prepareVoiceAudio(undefined, { ...source, raw: new Float32Array(0), ranges: null }, buffers, inOneGo);
    expect(empty.audio.samples).toHaveLength(0);
  });

  it.each<[string, (raw: Float32Array) => void, Partial<VoiceAudioSource>, boolean]>([
    ['the same samples in a new array', () => {}, {}, true],
    ['a sample changed outside the sung range', (raw) => (raw[8] = 0.9), {}, true],
    ['a sample changed inside it', (raw) => (raw[2] = 0.9), {}, false],
    ['a sample changed in its fade', (raw) => (raw[4] = 0.25), {}, false],
    ['another scope', () => {}, { scope: 'other' }, false],
    ['other ranges', () => {}, { ranges: [{ start: 0, end: 0.6 }] }, false],
    ['another rate', () => {}, { sampleRate: 20 }, false],
  ])('%s: the stored audio kept %s', async (_name, change, patch, kept) => {
    const { made, buffers } = ownBuffers();
    const raw = new Float32Array(10).fill(0.5);
    const source = { scope: 's', raw, sampleRate: 10, ranges: [{ start: 0, end: 0.5 }] };
    const cache: VoiceBufferCache<{ own: Float32Array }> = new Map([['t', await prepareVoiceAudio(undefined, source, buffers, inOneGo)]]);
    const first = cache.get('t')!.audio;
    expect(storedVoiceAudio(cache, 't', source)).toBe(first);
    const next = raw.slice();
    change(next);
    const asked = { ...source, raw: next, ...patch };
    // Another array is compared with the stored audio in slices, not at once.
    expect(storedVoiceAudio(cache, 't', asked)).toBeNull();
    const entry = await prepareVoiceAudio(cache.get('t'), asked, buffers, piecesOf(3));
    expect(entry.audio === first).toBe(kept);
    expect(made).toHaveLength(kept ? 1 : 2);
    cache.set('t', entry);
    // Stored again, the audio is found at once for the array it was last asked with.
    expect(storedVoiceAudio(cache, 't', asked)).toBe(entry.audio);
  });
});

describe('sumHarmonyBus', () => {
  it('adds panned, scaled voices and lets a one-channel chain feed both sides', async () => {
    const mono = async (channels: Float32Array[]) => [channels[0]!.map((value) => value * 2)];
    const [left, right] = await sumHarmonyBus(3, [
      { samples: Float32Array.of(1, 1, 1, 1), pan: -1, gain: 0.5 },
      { samples: Float32Array.of(1), pan: -1, gain: 1, chain: mono },
    ]);
    expect(Array.from(left!)).toEqual([2.5, 0.5, 0.5]);
    expect(Array.from(right!).map((value) => Math.abs(value) < 1e-7 ? 0 : value)).toEqual([2, 0, 0]);
  });

  it('runs the chains two at a time and passes the sum through the bus chain', async () => {
    const log: string[] = [];
    const chain = (name: string) => async (channels: Float32Array[]) => {
      log.push(`start ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 0));
      log.push(`end ${name}`);
      return channels;
    };
    const voice = (name: string) => ({ samples: Float32Array.of(1), pan: 0, gain: 1, chain: chain(name) });
    const bus = async (channels: Float32Array[]) => channels.map((channel) => channel.map((value) => -value));
    const [left] = await sumHarmonyBus(1, [voice('a'), voice('b'), voice('c')], bus);
    expect(log).toEqual(['start a', 'start b', 'end a', 'end b', 'start c', 'end c']);
    expect(left![0]).toBeCloseTo(-3 * Math.SQRT1_2, 6);
  });

  it('gives the same sum, sample for sample, when the frames are added a few at a time', async () => {
    const wave = (frames: number, step: number) => Float32Array.from({ length: frames }, (_, i) => Math.sin(i * step) * 0.7);
    const twice = async (channels: Float32Array[]) => channels.map((channel) => channel.map((value) => value * 2));
    const voices = [
      { samples: wave(11, 0.3), pan: -0.4, gain: 0.8 },
      { samples: wave(7, 0.9), pan: 0.6, gain: 1.3, chain: twice },
      { samples: wave(13, 0.5), pan: 0.1, gain: 0.45 },
    ];
    const pieces: [number, number][] = [];
    const inThrees = async (count: number, work: (from: number, to: number) => void) => {
      for (let from = 0; from < count; from += 3) {
        pieces.push([from, Math.min(count, from + 3)]);
        work(from, Math.min(count, from + 3));
      }
    };
    const whole = await sumHarmonyBus(10, voices, undefined);
    const sliced = await sumHarmonyBus(10, voices, undefined, inThrees);
    expect(sliced).toEqual(whole);
    // What adding each voice's panned (or rendered) copy over the whole song, one voice after
    // another, gives.
    const added = [new Float32Array(10), new Float32Array(10)];
    for (const voice of voices) {
      const sides = voice.chain === undefined ? panMono(voice.samples, voice.pan) : await voice.chain(panMono(voice.samples, voice.pan));
      added.forEach((sum, side) => {
        for (let k = 0; k < Math.min(10, sides[side]!.length); k += 1) sum[k]! += sides[side]![k]! * voice.gain;
      });
    }
    expect(whole).toEqual(added);
    // The pair's voices in one pass over the song, as soon as the pair's chains are done; the
    // third in a pass of its own.
    expect(pieces).toEqual(Array.from({ length: 2 }, () => [[0, 3], [3, 6], [6, 9], [9, 10]]).flat());
  });

  it('fails with the first failure of a pair', async () => {
    const failing = (message: string) => async () => Promise.reject(new Error(message));
    const voices = [
      { samples: Float32Array.of(1), pan: 0, gain: 1, chain: failing('first') },
      { samples: Float32Array.of(1), pan: 0, gain: 1, chain: failing('second') },
    ];
    await expect(sumHarmonyBus(1, voices)).rejects.toThrow('first');
  });
});
