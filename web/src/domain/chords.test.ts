import { describe, expect, it } from 'vitest';
import { toChordSpans } from './chords';

describe('toChordSpans', () => {
  it.each([
    ['maj', 0, [0, 4, 7]],
    ['min', 9, [9, 0, 4]],
    ['7', 7, [7, 11, 2, 5]],
    ['dim', 11, [11, 2, 5]],
    ['add9', 2, [2, 4, 6, 9]],
  ])('spells %s on %i', (quality, root, tones) => {
    const [span] = toChordSpans([{ start: 1, end: 2.5, root, quality, confidence: 1 }]);
    expect(span).toEqual({ start: 1, end: 2.5, root, tones });
  });
});
