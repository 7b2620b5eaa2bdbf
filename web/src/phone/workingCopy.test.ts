import { describe, expect, it } from 'vitest';
import { workingChannel, workingCopyWav } from './workingCopy';

describe('working copy', () => {
  it('writes the 44-byte float WAV header and the samples as little-endian floats', () => {
    const wav = workingCopyWav(new Float32Array([0.5, -0.25, 1]));
    const view = new DataView(wav.buffer);
    const text = (at: number) => String.fromCharCode(...wav.subarray(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect(wav.length).toBe(44 + 12);
    expect(view.getUint32(4, true)).toBe(wav.length - 8);
    expect([view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([16, 3, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([
      32_000, 128_000, 4, 32,
    ]);
    expect(view.getUint32(40, true)).toBe(12);
    expect([44, 48, 52].map((at) => view.getFloat32(at, true))).toEqual([0.5, -0.25, 1]);
  });

  it.each<[string, number[][], number]>([
    ['the louder channel', [[0.1, 0.1], [0.5, 0.5]], 1],
    ['the first channel on a tie', [[0.3], [-0.3]], 0],
    ['a single channel', [[0]], 0],
  ])('picks %s', (_name, channels, expected) => {
    expect(workingChannel(channels.map((samples) => new Float32Array(samples)))).toBe(expected);
  });

  it('measures only every 16th sample', () => {
    // Loud everywhere but at the measured indices 0 and 16; the other channel is quiet but
    // measured there.
    const loud = new Float32Array(32).fill(1);
    loud[0] = 0;
    loud[16] = 0;
    const quiet = new Float32Array(32);
    quiet[16] = 0.1;
    expect(workingChannel([loud, quiet])).toBe(1);
  });
});
