import { describe, expect, it } from 'vitest';
import { fitLength } from './channels';

describe('fitLength', () => {
  it.each([
    [3, [1, 2, 3]],
    [5, [1, 2, 3, 4, 0]],
    [4, [1, 2, 3, 4]],
  ])('fits four samples to %i', (length, expected) => {
    expect(Array.from(fitLength(Float32Array.of(1, 2, 3, 4), length))).toEqual(expected);
  });

  it('gives back the same array when it already fits, and a copy when cut', () => {
    const samples = Float32Array.of(1, 2, 3);
    expect(fitLength(samples, 3)).toBe(samples);
    const cut = fitLength(samples, 2);
    cut[0] = 9;
    expect(samples[0]).toBe(1);
  });
});
