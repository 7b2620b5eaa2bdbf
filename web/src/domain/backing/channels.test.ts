import { describe, expect, it } from 'vitest';
import { STEP_SAMPLES, copyInSteps, loudestChannelIndex, loudestChannelInSteps, mixToMono } from './channels';

describe('channels', () => {
  it('copies the loudest channel, the first on a tie', async () => {
    const left = Float32Array.of(0.5, -0.5);
    const right = Float32Array.of(-0.5, 0.5);
    const picked = (await loudestChannelInSteps([left, right]))!;
    expect(Array.from(picked)).toEqual([0.5, -0.5]);
    expect(picked).not.toBe(left);
    expect(Array.from((await loudestChannelInSteps([left, Float32Array.of(1, 0)]))!)).toEqual([1, 0]);
    expect(await loudestChannelInSteps([])).toEqual(new Float32Array(0));
  });

  it('copies across several steps exactly, picks as the one-pass sum does, and stops when no longer wanted', async () => {
    const length = 2 * STEP_SAMPLES + 3;
    const left = new Float32Array(length);
    const right = new Float32Array(length);
    for (let i = 0; i < length; i += 1) [left[i], right[i]] = [Math.sin(i / 7) * 0.5, Math.cos(i / 5) * 0.5];
    const same = (a: Float32Array | null, b: Float32Array) => a !== null && a.length === b.length && a.every((value, i) => value === b[i]);
    expect(same(await loudestChannelInSteps([left, right]), [left, right][loudestChannelIndex([left, right])]!)).toBe(true);
    expect(same(await loudestChannelInSteps([right, left]), [right, left][loudestChannelIndex([right, left])]!)).toBe(true);
    expect(same(await copyInSteps(right), right)).toBe(true);
    let steps = 0;
    expect(await copyInSteps(right, () => (steps += 1) < 2)).toBeNull();
    expect(steps).toBe(2);
  });

  it('mixes channels to their mean', () => {
    expect(Array.from(mixToMono([Float32Array.of(1, 0), Float32Array.of(0, 1)]))).toEqual([0.5, 0.5]);
  });
});
