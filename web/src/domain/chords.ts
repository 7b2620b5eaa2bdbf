// The song's chords as the back end reads them: each chord quality is a set of intervals above
// its root, turned into pitch classes.
import type { ChordSpan, SongChord } from './audio';

export const CHORD_INTERVALS: Readonly<Record<string, readonly number[]>> = {
  maj: [0, 4, 7],
  min: [0, 3, 7],
  '7': [0, 4, 7, 10],
  maj7: [0, 4, 7, 11],
  m7: [0, 3, 7, 10],
  sus2: [0, 2, 7],
  sus4: [0, 5, 7],
  add9: [0, 2, 4, 7],
  dim: [0, 3, 6],
};

export function toChordSpans(chords: readonly SongChord[]): ChordSpan[] {
  return chords.map((chord) => ({
    start: chord.start,
    end: chord.end,
    root: chord.root,
    tones: (CHORD_INTERVALS[chord.quality] ?? [0]).map((interval) => (chord.root + interval) % 12),
  }));
}
