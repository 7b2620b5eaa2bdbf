import { describe, expect, it } from 'vitest';
import { sungNote as note } from '../../testing/records';
import {
  constrainGroupMove,
  dragAxis,
  dragTarget,
  notesInRange,
  rangeSelection,
  selectRange,
  targetChoices,
  timingBounds,
} from '.';

describe('dragAxis', () => {
  const cases: [number, number, string | null][] = [[5, 5, null], [6, 2, 'time'], [4, -6, 'pitch'], [6, 6, 'pitch'], [-9, 3, 'time']];
  it.each(cases)('(%d, %d) is %s', (dx, dy, axis) => expect(dragAxis(dx, dy)).toBe(axis));
});

describe('targetChoices and dragTarget', () => {
  const choices: [number, number[]][] = [
    [60.4, [59, 60, 61, 62]], [60.3, [59, 60, 61, 62]], [1.2, [0, 1, 2, 3]], [1, [0, 1, 2, 3]], [126.5, [125, 126, 127]], [60, [58, 59, 60, 61, 62]],
  ];
  it.each(choices)('targets of %d', (midi, expected) => expect(targetChoices(midi)).toEqual(expected));

  const drags: [string, number, number, number][] = [
    ['two lanes up', 60, -20, 62],
    ['a half lane rounds up', 60, -5, 61],
    ['past the window stops at its top', 60, -100, 62],
    ['past the bottom stops at its bottom', 60, 100, 58],
    ['no movement clamps a far target into the window', 70, 0, 62],
  ];
  it.each(drags)('%s', (_name, start, movement, expected) => {
    // 100 px for 10 lanes: 10 px a semitone.
    expect(dragTarget(start, movement, 100, 10, 60)).toBe(expected);
  });
});

describe('timingBounds', () => {
  const notes = [note('a', 0.2, 1), note('b', 1.2, 2), note('c', 2.05, 3)];
  const cases: [string, string, { noteId: string; offsetSeconds: number }[], { noteId: string; durationSeconds: number }[], number, number][] = [
    ['the first note moves left at most to the recording start', 'a', [], [], -0.2, 0.2],
    ['never more than 0.5 s either way', 'b', [], [], -0.2, 0.05],
    ['the last note stops at the recording end', 'c', [], [], -0.05, 0.5],
    ['neighbours count at their placed positions', 'b', [{ noteId: 'a', offsetSeconds: 0.1 }, { noteId: 'c', offsetSeconds: 0.3 }], [], -0.1, 0.35],
    ['a length edit moves the end', 'b', [], [{ noteId: 'a', durationSeconds: 0.5 }, { noteId: 'b', durationSeconds: 0.5 }], -0.5, 0.35],
  ];
  it.each(cases)('%s', (_name, id, timing, lengths, min, max) => {
    const bounds = timingBounds(notes.find((n) => n.id === id)!, notes, timing, 3.5, lengths);
    expect(bounds.min).toBeCloseTo(min, 9);
    expect(bounds.max).toBeCloseTo(max, 9);
  });
});

describe('range selection', () => {
  const cases: [string, number, number, number, [number, number] | null][] = [
    ['a short span widens to 50 ms', 3.0, 3.02, 10, [3.0, 3.05]],
    ['at the end it widens backwards', 9.995, 9.99, 10, [9.95, 10]],
    ['times outside are clamped', -2, 12, 10, [0, 10]],
    ['under 1 ms is nothing', 3, 3.0005, 10, null],
    ['a recording under 50 ms is nothing', 0, 0.04, 0.04, null],
    ['a time that is not a number is nothing', Number.NaN, 2, 10, null],
  ];
  it.each(cases)('%s', (_name, a, b, duration, expected) => {
    const range = rangeSelection(a, b, duration);
    if (expected === null) expect(range).toBeNull();
    else {
      expect(range!.startSeconds).toBeCloseTo(expected[0], 9);
      expect(range!.endSeconds).toBeCloseTo(expected[1], 9);
    }
  });

  it('selects the notes that overlap, not those that only touch', () => {
    const notes = [note('a', 0, 1), note('b', 1, 2), note('c', 2, 3)];
    expect(notesInRange(notes, 2, 1)).toEqual(['b']);
    expect(selectRange(notes, 0.5, 1.5, 3)).toEqual({ range: { startSeconds: 0.5, endSeconds: 1.5 }, ids: ['a', 'b'] });
    expect(selectRange(notes, 1, 1, 3)).toBeNull();
  });
});

describe('constrainGroupMove', () => {
  const notes = [note('a', 0, 1, 60.4), note('b', 1.1, 2, 64), note('c', 2.1, 3, 67)];
  const at = (noteId: string, midi: number, offset = 0) => ({ noteId, midi, offset });
  it('moves a pitch group by the change its tightest note allows', () => {
    expect(constrainGroupMove([at('a', 61), at('b', 64)], notes, [], 4, 'pitch', 3.4)).toEqual([at('a', 62), at('b', 65)]);
    expect(constrainGroupMove([at('a', 60.6)], notes, [], 4, 'pitch', -0.4)).toEqual([at('a', 60.6)]);
  });

  it('moves a time group against the notes left in place', () => {
    const moved = constrainGroupMove([at('a', 60), at('b', 64)], notes, [], 4, 'time', 0.3);
    expect(moved.map((position) => position.offset)).toEqual([0.1, 0.1].map((value) => expect.closeTo(value, 9)));
  });

  it('leaves the positions when no change fits, and an empty group empty', () => {
    const stuck = [at('b', 64)];
    const squeezed = [{ noteId: 'a', offsetSeconds: 0.2 }, { noteId: 'c', offsetSeconds: -0.2 }];
    expect(constrainGroupMove(stuck, notes, squeezed, 4, 'time', 0.05)).toEqual(stuck);
    expect(constrainGroupMove([at('c', 67, 0.5)], notes, [], 4, 'time', 0.2)).toEqual([at('c', 67, 0.5)]);
    expect(constrainGroupMove([], notes, [], 4, 'time', 0.2)).toEqual([]);
  });
});
