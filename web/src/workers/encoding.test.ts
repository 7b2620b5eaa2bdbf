import { describe, expect, it } from 'vitest';
import { scanMp3 } from '../testing/mp3Frames';
import { encode, toInteger, writeWav } from './encoding';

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

  it('refuses a mix without channels', () => {
    expect(() => writeWav([], 44_100, 16)).toThrow('There is no audio to encode.');
  });
});

// The encoder is plain JavaScript: slow on a busy machine, so these get room.
describe('MP3 writer', { timeout: 30_000 }, () => {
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

describe('worker replies', () => {
  it.each([
    ['an unknown format', { channels: [new Float32Array(4)], sampleRate: 44_100, format: 'flac' }, 'Unknown export format: flac.'],
    ['a writer that throws', { channels: [], sampleRate: 44_100, format: 'wav24' }, 'There is no audio to encode.'],
  ])('%s gets an error text', (_name, request, text) => {
    expect(encode(request)).toEqual({ error: text });
  });
});
