import { describe, expect, it } from 'vitest';
import { alignChannels, placeOnTimeline } from './timeline';

const ramp = (frames: number) => Float32Array.from({ length: frames }, (_, i) => i + 1);

describe('placing on the timeline', () => {
  it.each([
    ['later by 2 frames', 1, 0.2, [0, 0, 1, 2, 3, 4, 5, 6, 7, 8]],
    ['earlier by 3 frames', 1, -0.3, [4, 5, 6, 7, 8, 9, 10, 0, 0, 0]],
    ['a fraction of a frame up', 0.95, 0.05, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['past its end', 1, 1.5, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['before its start', 1, -2, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
  ])('%s', (_name, seconds, offset, frames) => {
    expect(Array.from(placeOnTimeline([ramp(10)], 10, seconds, offset)[0]!)).toEqual(frames);
  });

  it('gives no frames for a length of zero or less', () => {
    expect(placeOnTimeline([ramp(4)], 10, -1, 0)[0]!.length).toBe(0);
  });

  it('aligns every channel to the reference length', () => {
    const aligned = alignChannels([ramp(4), ramp(4)], 10, 6, 0.1);
    expect(aligned.map((c) => Array.from(c))).toEqual([[0, 1, 2, 3, 4, 0], [0, 1, 2, 3, 4, 0]]);
  });
});
