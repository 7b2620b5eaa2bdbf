import { describe, expect, it } from 'vitest';
import { addChords, type ChordPart } from '../../testing/songSignals';
import { shiftChords } from '../song/chords';
import { recogniseChords, type ChordGrid } from './chords';
import { chordsRequest } from './chordsRequest';

const RATE = 22050;
/** An instrumental that enters 0.4 s in and stops at its end, on a grid of 0.5 s beats from there. */
const PARTS: ChordPart[] = [
  { start: 0.4, end: 1.4, root: 0, quality: 'maj' },
  { start: 1.4, end: 2.4, root: 9, quality: 'min' },
  { start: 2.4, end: 3.4, root: 7, quality: 'maj' },
];
const BACKING = new Float32Array(3.4 * RATE);
addChords(BACKING, RATE, PARTS);
const VOCAL_SECONDS = 6;

/** The chords as the page keeps them, found with the instrumental `offset` seconds after the vocal. */
function detected(offset: number) {
  const grid: ChordGrid = { beatSeconds: 0.5, firstBeat: 0.4 + offset, beatsPerBar: 4, firstDownbeat: 0.4 + offset };
  const { request, toBacking } = chordsRequest([BACKING, BACKING], RATE, VOCAL_SECONDS, offset, grid, null);
  return shiftChords(recogniseChords(request), toBacking);
}

describe('chords request', () => {
  const alone = detected(0);

  it('starts the first chord where the instrumental enters and ends the last where it stops', () => {
    expect(alone.map((chord) => [chord.start, chord.end, chord.root])).toEqual([[0.4, 1.4, 0], [1.4, 2.4, 9], [2.4, 3.4, 7]]);
  });

  // The silence before the instrumental ends in a beat whose analysis heard its entry.
  it.each([0.75, 1.3, 2.05])('finds the same chords with the instrumental %s s later', (offset) => {
    expect(detected(offset)).toEqual(alone);
  });

  it('finds the chords of the part under the vocal when the instrumental starts earlier', () => {
    expect(detected(-1.1).map((chord) => [chord.start, chord.end, chord.root])).toEqual([[1.4, 2.4, 9], [2.4, 3.4, 7]]);
  });
});
