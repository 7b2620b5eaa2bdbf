import { describe, expect, it } from 'vitest';
import { cachedVoiceAudio, mixToMono, sumHarmonyBus, voicePeaks, type VoiceBufferCache } from './voiceAudio';

describe('voice samples', () => {
  it('averages channels into mono', () => {
    expect(Array.from(mixToMono([Float32Array.of(1, 0), Float32Array.of(0, -1)]))).toEqual([0.5, -0.5]);
  });

  it('makes min/max columns that always include zero and count non-finite samples as silence', () => {
    expect(voicePeaks(Float32Array.of(0.5, 0.25, Number.NaN, -0.5), 2)).toEqual([
      { min: 0, max: 0.5 },
      { min: -0.5, max: 0 },
    ]);
    expect(voicePeaks(new Float32Array(0))).toEqual([]);
    expect(voicePeaks(new Float32Array(5000))).toHaveLength(1200);
  });
});

describe('VoiceBufferCache', () => {
  it('reuses the gated audio while only samples outside the sung ranges change', () => {
    const cache: VoiceBufferCache<string> = new Map();
    let made = 0;
    const make = () => `buffer ${(made += 1)}`;
    const ranges = [{ start: 0, end: 0.5 }];
    const raw = new Float32Array(10).fill(0.5);
    const first = cachedVoiceAudio(cache, 't', 'scope', raw, 10, ranges, make);
    const outside = raw.slice();
    outside[8] = 0.9;
    expect(cachedVoiceAudio(cache, 't', 'scope', outside, 10, ranges, make)).toBe(first);
    const inside = raw.slice();
    inside[2] = 0.9;
    expect(cachedVoiceAudio(cache, 't', 'scope', inside, 10, ranges, make).buffer).toBe('buffer 2');
    expect(cachedVoiceAudio(cache, 't', 'other', inside, 10, ranges, make).buffer).toBe('buffer 3');
    expect(cachedVoiceAudio(cache, 't', 'other', inside, 10, null, make).samples).toBe(inside);
  });

  it("hands out the buffer's own copy of the gated samples, so the voice is held once", () => {
    const cache: VoiceBufferCache<{ own: Float32Array }> = new Map();
    const make = (samples: Float32Array) => ({ own: samples.slice() });
    const raw = new Float32Array(10).fill(0.5);
    const ranges = [{ start: 0, end: 0.5 }];
    const voice = cachedVoiceAudio(cache, 't', 'scope', raw, 10, ranges, make, (buffer) => buffer.own);
    expect(voice.samples).toBe(voice.buffer!.own);
    const gated = cachedVoiceAudio(new Map(), 't', 'scope', raw, 10, ranges, make).samples;
    expect(Array.from(voice.samples)).toEqual(Array.from(gated));
    expect(voice.samples[9]).toBe(0);
    // A buffer that cannot hold the samples as they are (an empty voice has one silent frame) is not used.
    const empty = cachedVoiceAudio(cache, 'e', 'scope', new Float32Array(0), 10, null, () => ({ own: new Float32Array(1) }), (buffer) => buffer.own);
    expect(empty.samples).toHaveLength(0);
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
    // Every voice over the whole song, in pieces.
    expect(pieces).toEqual(Array.from({ length: 3 }, () => [[0, 3], [3, 6], [6, 9], [9, 10]]).flat());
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
