import { describe, expect, it } from 'vitest';
import { placeOnTimeline } from './timeline';

describe('placeOnTimeline', () => {
  const input = [Float32Array.of(1, 2, 3, 4)];
  it.each([
    ['later', 0.5, [0, 0, 1, 2, 3]],
    ['earlier', -0.5, [3, 4, 0, 0, 0]],
    ['together', 0, [1, 2, 3, 4, 0]],
    ['past the end', 3, [0, 0, 0, 0, 0]],
  ])('places the input %s', (_name, offset, expected) => {
    expect(Array.from(placeOnTimeline(input, 4, 1.2, offset as number)[0]!)).toEqual(expected);
  });
  it('gives no frames for a non-positive length', () => {
    expect(placeOnTimeline(input, 4, -1, 0)[0]).toHaveLength(0);
  });
});
