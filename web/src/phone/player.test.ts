import { describe, expect, it } from 'vitest';
import { playedPosition, startPosition } from './player';

const LOOP = { startSeconds: 2, endSeconds: 4 };

describe('phone playback positions', () => {
  it.each<[string, number, number, typeof LOOP | null, number]>([
    ['from the position', 3, 10, null, 3],
    ['back to 0 at the end', 10, 10, null, 0],
    ['back to 0 past the end', 12, 10, null, 0],
    ['short of the very end', 9.9995, 10, null, 9.999],
    ['at the loop start when before the loop', 1, 10, LOOP, 2],
    ['at the loop start when after the loop', 5, 10, LOOP, 2],
    ['inside the loop where it is', 3, 10, LOOP, 3],
    ['at 0 for a negative position', -1, 10, null, 0],
  ])('starts %s', (_name, position, duration, loop, expected) => {
    expect(startPosition(position, duration, loop)).toBeCloseTo(expected, 9);
  });

  it.each<[string, number, number, typeof LOOP | null, number]>([
    ['runs on from the offset', 1, 0.5, null, 1.5],
    ['stops at the duration', 9, 5, null, 10],
    ['folds into the loop', 3, 2.5, LOOP, 3.5],
    ['stays put before the clock starts', 3, -0.01, null, 3],
  ])('the shown position %s', (_name, offset, elapsed, loop, expected) => {
    expect(playedPosition(offset, elapsed, loop, 10)).toBeCloseTo(expected, 9);
  });
});
