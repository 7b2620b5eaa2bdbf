import { describe, expect, it } from 'vitest';
import { scanMp3 } from '../testing/mp3Frames';
import { nextTurn } from '../testing/turn';
import { encode, toInteger, writeWav, type EncodeRequest } from './encoding';
import { LEAD_IN_FRAMES, mp3PartCount, mp3Parts, paddingPeriod, samplesPerFrame, type Mp3Part } from './mp3Parts';

function tone(frames: number, rate: number, hertz: number, level = 0.5): Float32Array {
  return Float32Array.from({ length: frames }, (_, i) => level * Math.sin((2 * Math.PI * hertz * i) / rate));
}

function bytesOf(reply: ReturnType<typeof encode>): Uint8Array {
  if (!('bytes' in reply)) throw new Error(reply.error);
  return new Uint8Array(reply.bytes);
}

describe('sample conversion', () => {
  const cases: [number, number, number][] = [
    [1, 32767, 8_388_607],
    [-1, -32767, -8_388_607],
    [1.5, 32767, 8_388_607],
    [-7, -32767, -8_388_607],
    [0.5 / 32767, 1, 128],
    [-0.5 / 32767, -1, -128],
    [0.5 / 8_388_607, 0, 1],
    [-0.5 / 8_388_607, 0, -1],
    [0, 0, 0],
    [Number.NaN, 0, 0],
  ];
  it.each(cases)('%s → %s (16-bit), %s (24-bit)', (sample, sixteen, twentyFour) => {
    expect(toInteger(sample, 32767)).toBe(sixteen);
    expect(toInteger(sample, 8_388_607)).toBe(twentyFour);
  });
});

describe('WAV writer', () => {
  it.each([
    ['wav16', 16, [[1, -1, 0.25], [-1, 1, 0]], [32767, -32767, -32767, 32767, 8192, 0]],
    ['wav24', 24, [[1, -1, 0.25]], [8_388_607, -8_388_607, 2_097_152]],
  ] as const)('%s: canonical header, exact size, interleaved little-endian samples', (format, bits, channels, samples) => {
    const bytes = bytesOf(encode({ channels: channels.map((c) => Float32Array.from(c)), sampleRate: 48_000, format }));
    const view = new DataView(bytes.buffer);
    const width = bits / 8;
    const dataBytes = channels[0]!.length * channels.length * width;
    expect(bytes.length).toBe(44 + dataBytes);
    const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([
      36 + dataBytes, 16, 1, channels.length,
    ]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([
      48_000, 48_000 * channels.length * width, channels.length * width, bits, dataBytes,
    ]);
    const read = samples.map((_, i) =>
      bits === 16 ? view.getInt16(44 + i * 2, true) : (view.getUint8(44 + i * 3) | (view.getUint8(45 + i * 3) << 8) | (view.getInt8(46 + i * 3) << 16)),
    );
    expect(read).toEqual(samples);
  });

  // Every sample through the writer comes out as toInteger gives it: full scale and beyond, halves
  // either side of a step, NaN, the smallest floats and a spread of ordinary ones.
  it.each([16, 24] as const)('%i-bit samples are toInteger of each float, mono and stereo', (bits) => {
    const fullScale = bits === 16 ? 32_767 : 8_388_607;
    let seed = 7;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const halves = Array.from({ length: 64 }, (_, i) => [(i + 0.5) / fullScale, -(i + 0.5) / fullScale]).flat();
    const samples = Float32Array.from([
      1, -1, 1.0000001, -3, Number.NaN, 0, -0, 1e-30, -1e-30, 0.99999994, -0.99999994, ...halves,
      ...Array.from({ length: 4000 }, random), ...Array.from({ length: 1000 }, () => random() / 1000),
    ]);
    const reversed = samples.slice().reverse();
    for (const channels of [[samples], [samples, reversed]]) {
      const bytes = new Uint8Array(writeWav(channels, 48_000, bits));
      const width = bits / 8;
      const read = (at: number) =>
        width === 2 ? (bytes[at]! | (bytes[at + 1]! << 24 >> 16)) : (bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 24 >> 8));
      const written = Array.from({ length: samples.length * channels.length }, (_, i) => read(44 + i * width));
      const expected = Array.from({ length: samples.length }, (_, frame) => channels.map((channel) => toInteger(channel[frame]!, fullScale))).flat();
      expect(written).toEqual(expected);
    }
  });

  it('writes 32-bit float samples as they are', () => {
    const left = Float32Array.from([0.25, -1.5, Number.POSITIVE_INFINITY]);
    const right = Float32Array.from([1, 0, -0.125]);
    const bytes = writeWav([left, right], 44_100, 32);
    expect(Array.from(new Float32Array(bytes, 44))).toEqual([0.25, 1, -1.5, 0, Number.POSITIVE_INFINITY, -0.125]);
  });

  it('refuses a mix without channels', () => {
    expect(() => writeWav([], 44_100, 16)).toThrow('There is no audio to encode.');
  });
});

// The encoder is plain JavaScript: slow on a busy machine, so these get room.
describe('MP3 writer', () => {
  it.each([
    ['mp3-128', 1, 44_100, 128, 'mono'],
    ['mp3-320', 2, 44_100, 320, 'stereo'],
    ['mp3-192', 2, 48_000, 192, 'stereo'],
  ] as const)('%s of %i channel(s) at %i Hz: only plain MPEG-1 Layer III frames, no tags', (format, count, rate, kbps, mode) => {
    const frames = Math.round(rate * 0.4);
    const channels = Array.from({ length: count }, (_, c) => tone(frames, rate, 220 * (c + 1)));
    const scan = scanMp3(bytesOf(encode({ channels, sampleRate: rate, format })));
    expect(scan.id3).toBe(false);
    expect(scan.trailing).toBe(0);
    // At least enough frames of 1152 samples for the audio.
    expect(scan.frames.length).toBeGreaterThanOrEqual(Math.ceil(frames / 1152));
    const kinds = new Set(scan.frames.map((f) => `${f.version} L${f.layer} ${f.kbps} ${f.sampleRate} ${f.mode} ${f.tag}`));
    expect([...kinds]).toEqual([`MPEG-1 L3 ${kbps} ${rate} ${mode} null`]);
  });

  it('uses only the first two of more channels', () => {
    const rate = 44_100;
    const two = [tone(6_000, rate, 220), tone(6_000, rate, 330)];
    const three = [...two.map((c) => c.slice()), tone(6_000, rate, 440, 1)];
    expect(bytesOf(encode({ channels: three, sampleRate: rate, format: 'mp3-128' }))).toEqual(
      bytesOf(encode({ channels: two, sampleRate: rate, format: 'mp3-128' })),
    );
  });
});

// A song is encoded in parts at once; joined, the parts must be the file one encoder writes.
describe('MP3 in parts', () => {
  // Phrases with hard onsets and near-silence between them, so that the encoder switches between
  // long and short blocks across the joins.
  function song(frames: number, rate: number, count: number): Float32Array[] {
    let seed = 3;
    const noise = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648) - 0.5;
    return Array.from({ length: count }, (_, c) =>
      Float32Array.from({ length: frames }, (_, i) => {
        const inPhrase = (i % Math.round(rate * 0.7)) / rate;
        const level = inPhrase < 0.45 ? 0.6 * Math.exp(-3 * inPhrase) : 0.002;
        return level * (Math.sin((2 * Math.PI * (220 + 110 * c) * i) / rate) + 0.3 * noise());
      }),
    );
  }

  // Lengths from a few seconds up, split as finely as the parts allow (the shortest part keeps
  // little more than what it reads beyond its own frames), at rates with and without a padding
  // period, for mono and stereo and at a sample count that ends inside a frame.
  it.each([
    ['mp3-320', 2, 48_000, 320, 13, 7],
    ['mp3-320', 2, 44_100, 320, 18.5, 7],
    ['mp3-320', 2, 44_100, 320, 7.3, 2],
    ['mp3-128', 1, 44_100, 128, 7.3, 2],
    ['mp3-192', 2, 32_000, 192, 14, 5],
    ['mp3-128', 1, 22_050, 128, 12.01, 4],
  ] as const)('%s, %i channel(s) at %i Hz (%i kbps), %s s in %i parts: joined, the parts are the whole file', async (format, count, rate, kbps, seconds, partCount) => {
    const channels = song(Math.round(rate * seconds), rate, count);
    const whole = bytesOf(encode({ channels, sampleRate: rate, format }));
    const parts = mp3Parts(channels[0]!.length, rate, kbps, partCount);
    expect(parts).toHaveLength(partCount);
    // Each encode is seconds of plain JavaScript on a busy machine: a turn of the event loop
    // between them keeps the worker answering the runner.
    const written: Uint8Array[] = [];
    for (const { start, end, skip, keep } of parts) {
      await nextTurn();
      const request: EncodeRequest = { channels: channels.map((c) => c.slice(start, end)), sampleRate: rate, format, part: { skip, keep } };
      written.push(bytesOf(encode(request)));
    }
    const joined = new Uint8Array(written.reduce((total, part) => total + part.length, 0));
    written.reduce((at, part) => (joined.set(part, at), at + part.length), 0);
    expect(joined.length).toBe(whole.length);
    expect(joined).toEqual(whole);
  });

  /** Frames each part encodes: its own, and what it reads before and after them. */
  function work(parts: readonly Mp3Part[], frames: number, perFrame: number): number[] {
    return parts.map((part) => Math.ceil((part.keep === null ? frames - part.start : part.end - part.start) / perFrame));
  }

  it.each([
    [48_000, 320, 1],
    [44_100, 320, 49],
    [44_100, 128, 49],
    [32_000, 192, 1],
    [22_050, 64, 49],
  ])('at %i Hz and %i kbps the padding repeats every %i frames; each later part starts its encoder on a repeat', (rate, kbps, period) => {
    expect(paddingPeriod(rate, kbps)).toBe(period);
    const perFrame = samplesPerFrame(rate);
    const frames = rate * 600;
    const parts = mp3Parts(frames, rate, kbps, 4);
    expect(parts).toHaveLength(4);
    let next = 0;
    for (const part of parts) {
      expect((part.start / perFrame) % period).toBe(0);
      // The part's own frames follow the previous part's without a gap or an overlap.
      expect(part.start / perFrame + part.skip).toBe(next);
      next += part.keep ?? 0;
    }
    expect(parts.at(-1)).toMatchObject({ end: frames, keep: null, skip: LEAD_IN_FRAMES });
  });

  // Every song length takes every part it is offered, and no part takes much longer than another
  // (by a padding period at most, and the last part's unfilled frame): the first reads no lead-in
  // and the last no lead-out, so they keep more or fewer of their own.
  it.each([
    [48_000, 320],
    [44_100, 320],
    [22_050, 128],
  ])('at %i Hz and %i kbps, 30 s to 10 min in seven parts of even work', (rate, kbps) => {
    const perFrame = samplesPerFrame(rate);
    const period = paddingPeriod(rate, kbps);
    for (const seconds of [30, 64, 300, 600]) {
      const frames = rate * seconds + 17;
      const parts = mp3Parts(frames, rate, kbps, 7);
      expect(parts).toHaveLength(7);
      const frameWork = work(parts, frames, perFrame);
      expect(Math.max(...frameWork) - Math.min(...frameWork)).toBeLessThanOrEqual(period + 4);
    }
  });
});

// Parts pay for their workers' starts and the encoders beside them only on long audio: two from
// two minutes, three from five, never more; never more parts than the cores the page leaves free.
describe('number of MP3 parts', () => {
  it.each([
    [30, 8, 1],
    [64, 8, 1],
    [119.9, 8, 1],
    [120, 8, 2],
    [180, 8, 2],
    [299.9, 8, 2],
    [300, 8, 3],
    [600, 8, 3],
    [600, 64, 3],
    [600, 3, 2],
    [600, 2, 1],
    [600, 1, 1],
    [600, 0, 1],
    [600, Number.NaN, 1],
    [0, 8, 1],
    [Number.NaN, 8, 1],
  ])('%s s on %s cores: %i', (seconds, cores, parts) => {
    expect(mp3PartCount(seconds, cores)).toBe(parts);
  });
});

describe('worker replies', () => {
  it.each([
    ['an unknown format', { channels: [new Float32Array(4)], sampleRate: 44_100, format: 'flac' }, 'Unknown export format: flac.'],
    ['a writer that throws', { channels: [], sampleRate: 44_100, format: 'wav24' }, 'There is no audio to encode.'],
  ])('%s gets an error text', (_name, request, text) => {
    expect(encode(request)).toEqual({ error: text });
  });
});
