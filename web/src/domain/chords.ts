// The song's chords as the back end reads them: each chord quality is a set of intervals above
// its root, turned into pitch classes.
import type { ChordSpan, SongChord } from './audio';
import { INTERVALS } from './song/chords';

/** The intervals above the root of each chord quality; any text is looked up, unknown ones miss. */
export const CHORD_INTERVALS: Readonly<Record<string, readonly number[]>> = INTERVALS;

export function toChordSpans(chords: readonly SongChord[]): ChordSpan[] {
  return chords.map((chord) => ({
    start: chord.start,
    end: chord.end,
    root: chord.root,
    tones: (CHORD_INTERVALS[chord.quality] ?? [0]).map((interval) => (chord.root + interval) % 12),
  }));
}
