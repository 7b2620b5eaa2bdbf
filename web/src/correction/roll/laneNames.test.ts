import { describe, expect, it } from 'vitest';
import type { MusicalKey } from '../../domain/audio';
import { noteName } from '../../domain/format';
import { LANE_TEXT_PX, namedLanes } from './laneNames';
import { inScale } from './lanes';
import { laneList, type PitchView } from './view';

interface Case {
  name: string;
  laneHeight: number;
  pitch: PitchView;
  /** The key the lanes are named in; none when absent. */
  key?: MusicalKey;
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
  {
    name: 'C chromatic, 4 px lanes: every third lane from C, as without a key',
    laneHeight: 4,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'C', scale: 'chromatic' },
    named: ['C5', 'A4', 'F#4', 'D#4', 'C4', 'A3', 'F#3', 'D#3', 'C3', 'A2'],
  },
  {
    name: 'A chromatic, 2 px lanes: C and F#, as without a key',
    laneHeight: 2,
    pitch: { low: 36, high: 71 },
    key: { tonic: 'A', scale: 'chromatic' },
    named: ['F#4', 'C4', 'F#3', 'C3', 'F#2'],
  },
  {
    name: 'A minor, 16 px lanes: every lane, out of the key too',
    laneHeight: 16,
    pitch: { low: 55, high: 69 },
    key: { tonic: 'A', scale: 'minor' },
    named: Array.from({ length: 15 }, (_, i) => noteName(69 - i)),
  },
  {
    name: 'A minor, 9 px lanes: the pentatonic scale, not the bottom A, too short to hold its line',
    laneHeight: 9,
    pitch: { low: 57, high: 70 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['A4', 'G4', 'E4', 'D4', 'C4'],
  },
  {
    name: 'A minor, 6 px lanes, 32 lanes (1280×720): the pentatonic scale',
    laneHeight: 6,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['C5', 'A4', 'G4', 'E4', 'D4', 'C4', 'A3', 'G3', 'E3', 'D3', 'C3', 'A2'],
  },
  {
    name: 'A minor, 4 px lanes: the triad',
    laneHeight: 4,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['C5', 'A4', 'E4', 'C4', 'A3', 'E3', 'C3', 'A2'],
  },
  {
    name: 'A minor, 3.7 px lanes (1920×1080): the triad',
    laneHeight: 3.7,
    pitch: { low: 40, high: 78 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['E5', 'C5', 'A4', 'E4', 'C4', 'A3', 'E3', 'C3', 'A2'],
  },
  {
    name: 'A minor, 2.6 px lanes: tonic and fifth',
    laneHeight: 2.6,
    pitch: { low: 36, high: 79 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['E5', 'A4', 'E4', 'A3', 'E3', 'A2', 'E2'],
  },
  {
    name: 'A minor, 2 px lanes: the tonic alone',
    laneHeight: 2,
    pitch: { low: 36, high: 71 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['A4', 'A3', 'A2'],
  },
  {
    name: 'A minor, 0.5 px lanes: the tonic every second octave',
    laneHeight: 0.5,
    pitch: { low: 0, high: 127 },
    key: { tonic: 'A', scale: 'minor' },
    named: ['A7', 'A5', 'A3', 'A1'],
  },
  {
    name: 'C minor, 6 px lanes, 12 lanes: the pentatonic scale but the top F#, out of the key',
    laneHeight: 6,
    pitch: { low: 55, high: 66 },
    key: { tonic: 'C', scale: 'minor' },
    named: ['F4', 'D#4', 'C4', 'A#3'],
  },
  {
    name: 'C major, 4 px lanes: the triad',
    laneHeight: 4,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'C', scale: 'major' },
    named: ['C5', 'G4', 'E4', 'C4', 'G3', 'E3', 'C3'],
  },
  {
    name: 'G major, 9 px lanes: the pentatonic scale',
    laneHeight: 9,
    pitch: { low: 57, high: 70 },
    key: { tonic: 'G', scale: 'major' },
    named: ['A4', 'G4', 'E4', 'D4', 'B3'],
  },
  {
    name: 'G major, 6 px lanes, 32 lanes (1280×720): the pentatonic scale',
    laneHeight: 6,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'G', scale: 'major' },
    named: ['B4', 'A4', 'G4', 'E4', 'D4', 'B3', 'A3', 'G3', 'E3', 'D3', 'B2', 'A2'],
  },
  {
    name: 'G major, 4 px lanes: the triad',
    laneHeight: 4,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'G', scale: 'major' },
    named: ['B4', 'G4', 'D4', 'B3', 'G3', 'D3', 'B2'],
  },
  {
    name: 'G major, 2.6 px lanes: tonic and fifth',
    laneHeight: 2.6,
    pitch: { low: 36, high: 79 },
    key: { tonic: 'G', scale: 'major' },
    named: ['D5', 'G4', 'D4', 'G3', 'D3', 'G2', 'D2'],
  },
  {
    name: 'G major, 2 px lanes: the tonic alone',
    laneHeight: 2,
    pitch: { low: 36, high: 71 },
    key: { tonic: 'G', scale: 'major' },
    named: ['G4', 'G3', 'G2'],
  },
  {
    name: 'E major, 6 px lanes, 32 lanes (1280×720): the pentatonic scale',
    laneHeight: 6,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'E', scale: 'major' },
    named: ['C#5', 'B4', 'G#4', 'F#4', 'E4', 'C#4', 'B3', 'G#3', 'F#3', 'E3', 'C#3', 'B2', 'G#2'],
  },
  {
    name: 'E major, 4 px lanes: the triad',
    laneHeight: 4,
    pitch: { low: 43, high: 74 },
    key: { tonic: 'E', scale: 'major' },
    named: ['B4', 'G#4', 'E4', 'B3', 'G#3', 'E3', 'B2', 'G#2'],
  },
  {
    name: 'E major, 2.6 px lanes: tonic and fifth',
    laneHeight: 2.6,
    pitch: { low: 36, high: 79 },
    key: { tonic: 'E', scale: 'major' },
    named: ['E5', 'B4', 'E4', 'B3', 'E3', 'B2', 'E2'],
  },
  {
    name: 'E major, 2 px lanes: the tonic alone',
    laneHeight: 2,
    pitch: { low: 36, high: 71 },
    key: { tonic: 'E', scale: 'major' },
    named: ['E4', 'E3', 'E2'],
  },
];

/** Where a lane's line of text lies, in pixels from the column's top: centred on its lane. */
function textBox(pitch: PitchView, laneHeight: number, m: number): { top: number; bottom: number } {
  const centre = (pitch.high - m + 0.5) * laneHeight;
  return { top: centre - LANE_TEXT_PX / 2, bottom: centre + LANE_TEXT_PX / 2 };
}

describe('named lanes', () => {
  it.each(cases)('$name', ({ laneHeight, pitch, key = null, named }) => {
    const height = laneHeight * (pitch.high - pitch.low + 1);
    const lanes = [...namedLanes(pitch, height, key)].sort((a, b) => b - a);
    expect(lanes.map(noteName)).toEqual(named);
    const boxes = lanes.map((m) => textBox(pitch, laneHeight, m));
    for (const [i, box] of boxes.entries()) {
      expect(box.top, `${noteName(lanes[i]!)} inside the column`).toBeGreaterThanOrEqual(0);
      expect(box.bottom, `${noteName(lanes[i]!)} inside the column`).toBeLessThanOrEqual(height);
      const next = boxes[i + 1];
      if (next !== undefined) expect(next.top - box.bottom, `${noteName(lanes[i]!)} clear of the next name`).toBeGreaterThanOrEqual(1);
    }
    if (key !== null && key.scale !== 'chromatic') {
      const shown = laneList(pitch);
      if (lanes.length < shown.length) expect(lanes.filter((m) => !inScale(m, key)).map(noteName), 'named out of the key').toEqual([]);
      // Where an octave holds a line of text, every tonic whose line fits in the column has room.
      const roomy = laneHeight * 12 >= LANE_TEXT_PX + 1;
      const fitting = shown.filter((m) => {
        const box = textBox(pitch, laneHeight, m);
        return noteName(m).replace(/-?\d+$/, '') === key.tonic && box.top >= 0 && box.bottom <= height;
      });
      if (roomy) expect(fitting.filter((m) => !lanes.includes(m)).map(noteName), 'tonics with room left unnamed').toEqual([]);
    }
    // A pan by any part of a lane keeps every name on its lane: the lanes named in both views are the same.
    for (const shift of [0.4, 3, -5.5]) {
      const panned = { low: pitch.low + shift, high: pitch.high + shift };
      const there = namedLanes(panned, height, key);
      const fitsBoth = (m: number) => {
        const box = textBox(pitch, laneHeight, m);
        const moved = textBox(panned, laneHeight, m);
        return box.top >= 0 && box.bottom <= height && moved.top >= 0 && moved.bottom <= height;
      };
      const common = laneList(pitch).filter((m) => laneList(panned).includes(m) && fitsBoth(m));
      expect(common.filter((m) => there.has(m)).map(noteName), `panned by ${shift} lanes`).toEqual(common.filter((m) => lanes.includes(m)).map(noteName));
    }
  });

  it('names nothing before the column has a height', () => {
    expect(namedLanes({ low: 60, high: 71 }, 0, null).size).toBe(0);
  });
});
