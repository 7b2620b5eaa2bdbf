import { describe, expect, it } from 'vitest';
import { sungNote as note } from '../../testing/records';
import { dragStepDb, EMPTY_LANE_RANGE, laneY, shiftGains, volumeLaneRange } from '.';

describe('volumeLaneRange', () => {
  const notes = [note('a', 0, 1), note('b', 1, 2), note('c', 2, 3)];
  const cases: [string, (number | null)[], { noteId: string; gainDb: number }[], { low: number; high: number }][] = [
    ['levels −20 and −18 with no gains', [-20, -18], [], { low: -30, high: -12 }],
    ['an edited level widens the range', [-20, -18], [{ noteId: 'a', gainDb: 12 }], { low: -24, high: 0 }],
    ['no measured level', [null], [], EMPTY_LANE_RANGE],
    ['levels under −60 do not count', [-80, -20], [], { low: -30, high: -12 }],
    ['near the floor the range keeps 18 dB', [-59], [], { low: -60, high: -42 }],
  ];
  it.each(cases)('%s', (_name, rms, gains, expected) => {
    const levels = rms.map((value, index) => ({ noteId: notes[index]!.id, rmsDbfs: value, peakDbfs: value }));
    expect(volumeLaneRange(notes, levels, gains)).toEqual(expected);
  });

  it('places the range between y 12 and 88', () => {
    const range = { low: -30, high: -12 };
    expect([laneY(-12, range), laneY(-21, range), laneY(-30, range), laneY(0, range)]).toEqual([12, 50, 88, 12]);
  });
});

describe('shiftGains and the drag step', () => {
  const group = [{ noteId: 'a', gainDb: -2 }, { noteId: 'b', gainDb: 0 }, { noteId: 'c', gainDb: 11 }];
  const cases: [string, number, number[]][] = [
    ['30 px up raises all by the 1 dB the top note allows', dragStepDb(-30, false), [-1, 1, 12]],
    ['down is free until the lowest note meets −12', dragStepDb(150, false), [-12, -10, 1]],
    ['Shift is five times finer, rounded to 0.1 dB', dragStepDb(12, true), [-2.2, -0.2, 10.8]],
    ['no movement is no change', dragStepDb(0, false), [-2, 0, 11]],
    ['a change that is not a number changes nothing', Number.NaN, [-2, 0, 11]],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    expect(shiftGains(group, change).map((gain) => gain.gainDb)).toEqual(expected);
  });
});
