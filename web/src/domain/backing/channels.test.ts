import { describe, expect, it } from 'vitest';
import { PIECE_FRAMES, inSlices } from '../../shell/slices';
import { inOneGo, type FrameSlicer } from '../audio/frameSlicer';
import { copyInSteps, loudestChannelIndex, loudestChannelInSteps, mixToMono } from './channels';

describe('channels', () => {
  it('copies the loudest channel, the first on a tie', async () => {
    const left = Float32Array.of(0.5, -0.5);
    const right = Float32Array.of(-0.5, 0.5);
    const picked = (await loudestChannelInSteps([left, right], inOneGo))!;
    expect(Array.from(picked)).toEqual([0.5, -0.5]);
    expect(picked).not.toBe(left);
    expect(Array.from((await loudestChannelInSteps([left, Float32Array.of(1, 0)], inOneGo))!)).toEqual([1, 0]);
    expect(await loudestChannelInSteps([], inOneGo)).toEqual(new Float32Array(0));
  });

  it('copies across several pieces exactly, picks as the one-pass sum does, and stops when no longer wanted', async () => {
    const length = 2 * PIECE_FRAMES + 3;
    const left = new Float32Array(length);
    const right = new Float32Array(length);
    for (let i = 0; i < length; i += 1) [left[i], right[i]] = [Math.sin(i / 7) * 0.5, Math.cos(i / 5) * 0.5];
    const same = (a: Float32Array | null, b: Float32Array) => a !== null && a.length === b.length && a.every((value, i) => value === b[i]);
    expect(same(await loudestChannelInSteps([left, right], inSlices), [left, right][loudestChannelIndex([left, right])]!)).toBe(true);
    expect(same(await loudestChannelInSteps([right, left], inSlices), [right, left][loudestChannelIndex([right, left])]!)).toBe(true);
    expect(same(await copyInSteps(right, inSlices), right)).toBe(true);
    let steps = 0;
    expect(await copyInSteps(right, inSlices, () => (steps += 1) < 2)).toBeNull();
    expect(steps).toBe(2);
    steps = 0;
    expect(await loudestChannelInSteps([left, right], inSlices, () => (steps += 1) < 2)).toBeNull();
  });

  it('touches no more than a piece of the copy at a time', async () => {
    // Pieces as the page's thread cuts them: each a small part of a song-length channel.
    const pieces: number[] = [];
    const counted: FrameSlicer = (count, work) => inSlices(count, (from, to) => (pieces.push(to - from), work(from, to)));
    const channel = Float32Array.from({ length: 3 * PIECE_FRAMES + 5 }, (_, i) => i % 11);
    expect(Array.from((await copyInSteps(channel, counted))!)).toEqual(Array.from(channel));
    expect(pieces).toEqual([PIECE_FRAMES, PIECE_FRAMES, PIECE_FRAMES, 5]);
  });

  it('mixes channels to their mean', () => {
    expect(Array.from(mixToMono([Float32Array.of(1, 0), Float32Array.of(0, 1)]))).toEqual([0.5, 0.5]);
  });
});
