import { describe, expect, it } from 'vitest';
import { alignChannels, applyLeadOff, placeOnTimeline } from './timeline';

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

describe('lead-off spans', () => {
  it('silences the span with raised-cosine edges of at most 15 ms', () => {
    const rate = 1000;
    const channel = new Float32Array(200).fill(1);
    applyLeadOff([channel], rate, [{ startSeconds: 0.05, endSeconds: 0.15 }]);
    expect(channel[49]).toBe(1);
    expect(channel[50]).toBeCloseTo(1, 6);
    expect(channel[55]).toBeCloseTo(0.5 + 0.5 * Math.cos((Math.PI * 5) / 15), 6);
    expect(Array.from(channel.subarray(65, 136)).every((v) => v === 0)).toBe(true);
    expect(channel[145]).toBeCloseTo(0.5 + 0.5 * Math.cos((Math.PI * 5) / 15), 6);
    expect(channel[150]).toBe(1);
  });

  it('shortens the fades to half of a short span', () => {
    const channel = new Float32Array(30).fill(1);
    applyLeadOff([channel], 1000, [{ startSeconds: 0.01, endSeconds: 0.02 }]);
    expect(channel[15]).toBeCloseTo(0, 6);
    expect(channel[12]).toBeCloseTo(0.5 + 0.5 * Math.cos((Math.PI * 2) / 5), 6);
  });
});
