import { describe, expect, it } from 'vitest';
import { noteName } from '../../domain/format';
import { LANE_TEXT_PX, namedLanes } from './laneNames';
import type { PitchView } from './view';

interface Case {
  name: string;
  laneHeight: number;
  pitch: PitchView;
  /** The named lanes, top first. */
  named: string[];
}

const cases: Case[] = [
  {
    name: '16 px lanes, an octave: every lane',
    laneHeight: 16,
    pitch: { low: 60, high: 71 },
    named: ['B4', 'A#4', 'A4', 'G#4', 'G4', 'F#4', 'F4', 'E4', 'D#4', 'D4', 'C#4', 'C4'],
  },
  {
    name: '16 px lanes, 36 lanes: every lane',
    laneHeight: 16,
    pitch: { low: 43, high: 78 },
    named: Array.from({ length: 36 }, (_, i) => noteName(78 - i)),
  },
  {
    // Two lines of 10 px need 11 px between their centres, and C4's line would stick out below the column.
    name: '9 px lanes, an octave: every second lane, not the bottom C, too short to hold its line',
    laneHeight: 9,
    pitch: { low: 60, high: 71 },
    named: ['A#4', 'G#4', 'F#4', 'E4', 'D4'],
  },
  {
    name: '9 px lanes, 24 lanes: every second lane from C, not the top one, too short to hold its line',
    laneHeight: 9,
    pitch: { low: 47, high: 70 },
    named: ['G#4', 'F#4', 'E4', 'D4', 'C4', 'A#3', 'G#3', 'F#3', 'E3', 'D3', 'C3'],
  },
  {
    name: '6 px lanes, 32 lanes (1280×720): every second lane, none cut at either end',
    laneHeight: 6,
    pitch: { low: 43, high: 74 },
    named: ['C5', 'A#4', 'G#4', 'F#4', 'E4', 'D4', 'C4', 'A#3', 'G#3', 'F#3', 'E3', 'D3', 'C3', 'A#2', 'G#2'],
  },
  {
    name: '6 px lanes, 12 lanes: every second lane but the top one',
    laneHeight: 6,
    pitch: { low: 55, high: 66 },
    named: ['E4', 'D4', 'C4', 'A#3', 'G#3'],
  },
  {
    name: '4 px lanes, 32 lanes (1280×720 with chords): every third lane from C',
    laneHeight: 4,
    pitch: { low: 43, high: 74 },
    named: ['C5', 'A4', 'F#4', 'D#4', 'C4', 'A3', 'F#3', 'D#3', 'C3', 'A2'],
  },
  {
    name: '4 px lanes, 60 lanes: every third lane but the bottom C',
    laneHeight: 4,
    pitch: { low: 36, high: 95 },
    named: ['A6', 'F#6', 'D#6', 'C6', 'A5', 'F#5', 'D#5', 'C5', 'A4', 'F#4', 'D#4', 'C4', 'A3', 'F#3', 'D#3', 'C3', 'A2', 'F#2', 'D#2'],
  },
  {
    name: '2 px lanes: C and F#',
    laneHeight: 2,
    pitch: { low: 36, high: 71 },
    named: ['F#4', 'C4', 'F#3', 'C3', 'F#2'],
  },
  {
    name: '0.5 px lanes: every second octave',
    laneHeight: 0.5,
    pitch: { low: 0, high: 127 },
    named: ['C7', 'C5', 'C3', 'C1'],
  },
  {
    name: 'a pinched view between lanes, 9 px lanes: the half-shown C5 at the top unnamed',
    laneHeight: 9,
    pitch: { low: 59.5, high: 71.5 },
    named: ['A#4', 'G#4', 'F#4', 'E4', 'D4', 'C4'],
  },
];

/** Where a lane's line of text lies, in pixels from the column's top: centred on its lane. */
function textBox(pitch: PitchView, laneHeight: number, m: number): { top: number; bottom: number } {
  const centre = (pitch.high - m + 0.5) * laneHeight;
  return { top: centre - LANE_TEXT_PX / 2, bottom: centre + LANE_TEXT_PX / 2 };
}

describe('named lanes', () => {
  it.each(cases)('$name', ({ laneHeight, pitch, named }) => {
    const height = laneHeight * (pitch.high - pitch.low + 1);
    const lanes = [...namedLanes(pitch, height)].sort((a, b) => b - a);
    expect(lanes.map(noteName)).toEqual(named);
    const boxes = lanes.map((m) => textBox(pitch, laneHeight, m));
    for (const [i, box] of boxes.entries()) {
      expect(box.top, `${noteName(lanes[i]!)} inside the column`).toBeGreaterThanOrEqual(0);
      expect(box.bottom, `${noteName(lanes[i]!)} inside the column`).toBeLessThanOrEqual(height);
      const next = boxes[i + 1];
      if (next !== undefined) expect(next.top - box.bottom, `${noteName(lanes[i]!)} clear of the next name`).toBeGreaterThanOrEqual(1);
    }
  });

  it('names nothing before the column has a height', () => {
    expect(namedLanes({ low: 60, high: 71 }, 0).size).toBe(0);
  });
});
