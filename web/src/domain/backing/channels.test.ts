import { describe, expect, it } from 'vitest';
import { loudestChannel, mixToMono } from './channels';

describe('channels', () => {
  it('copies the loudest channel, the first on a tie', () => {
    const left = Float32Array.of(0.5, -0.5);
    const right = Float32Array.of(-0.5, 0.5);
    const picked = loudestChannel([left, right]);
    expect(Array.from(picked)).toEqual([0.5, -0.5]);
    expect(picked).not.toBe(left);
    expect(Array.from(loudestChannel([left, Float32Array.of(1, 0)]))).toEqual([1, 0]);
  });

  it('mixes channels to their mean', () => {
    expect(Array.from(mixToMono([Float32Array.of(1, 0), Float32Array.of(0, 1)]))).toEqual([0.5, 0.5]);
  });
});
