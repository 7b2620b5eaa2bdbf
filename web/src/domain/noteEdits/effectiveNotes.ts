// Structural note edits: a detected note split in two, two neighbours merged into one. The back
// end computes the same list for every render, so ids, tie-breaks and refusal texts must agree
// with it exactly.
import type { NoteMerge, NoteSplit, PitchFrame, SungNote } from '../audio';

/** Each part of a split keeps at least two analysis frames (20 ms apart), so it can be measured. */
const MIN_PART_SECONDS = 0.04;

const SPLIT_POSITION_MESSAGE = 'Split inside the note, at least 40 ms from either end.';
const SPLIT_MISSING_MESSAGE = 'A note split belongs to a note that no longer exists.';
const MERGE_MISSING_MESSAGE = 'A note merge belongs to a note that no longer exists.';
const MERGE_APART_MESSAGE = 'Merged notes must be next to each other.';

/** Thrown by `effectiveNotes`; its message is the back end's refusal text. */
export class NoteEditError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NoteEditError';
  }
}

function midiOf(hz: number): number {
  return 69 + 12 * Math.log2(hz / 440);
}

// Halves round upward, as the back end's rounding does for every value that reaches the clamp.
function suggestedMidi(measuredMidi: number): number | null {
  if (!Number.isFinite(measuredMidi)) return null;
  return Math.min(127, Math.max(0, Math.round(measuredMidi)));
}

/** Index of the first frame at or after `time` among `frames[from..]` (time-ordered). */
export function firstAtOrAfter(frames: readonly PitchFrame[], time: number, from = 0): number {
  let low = from;
  let high = frames.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (frames[middle]!.timeSeconds < time) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * The note `id` over [start, end) measured from its own frames: the upper middle MIDI value of
 * the voiced frames, its rounded suggestion, and the mean confidence of every frame in the span.
 * Without a voiced frame the pitch values come from `parent`.
 */
export function measured(
  frames: readonly PitchFrame[],
  id: string,
  start: number,
  end: number,
  parent: SungNote,
): SungNote {
  const first = firstAtOrAfter(frames, start, 0);
  const last = firstAtOrAfter(frames, end, first);
  const values: number[] = [];
  let confidence = 0;
  for (let i = first; i < last; i += 1) {
    const frame = frames[i]!;
    confidence += frame.confidence;
    if (frame.frequencyHz !== null) values.push(midiOf(frame.frequencyHz));
  }
  let measuredMidi = parent.measuredMidi;
  let suggested = parent.suggestedMidi;
  if (values.length > 0) {
    values.sort((a, b) => a - b);
    measuredMidi = values[values.length >>> 1]!;
    suggested = suggestedMidi(measuredMidi);
  }
  return {
    id,
    startSeconds: start,
    endSeconds: end,
    measuredMidi,
    suggestedMidi: suggested,
    confidence: last > first ? confidence / (last - first) : 0,
  };
}

/** The refusal text for splitting `note` at `atSeconds`, or null when the position is valid. */
export function splitError(note: SungNote, atSeconds: number): string | null {
  // Written so that NaN fails every comparison into the refusal.
  const inside =
    Number.isFinite(atSeconds) &&
    atSeconds >= note.startSeconds + MIN_PART_SECONDS &&
    atSeconds <= note.endSeconds - MIN_PART_SECONDS;
  return inside ? null : SPLIT_POSITION_MESSAGE;
}

/**
 * The notes with every split applied, then every merge, each in list order. Throws a
 * `NoteEditError` with the first refusal; the inputs are never changed.
 */
export function effectiveNotes(
  notes: readonly SungNote[],
  frames: readonly PitchFrame[],
  splits: readonly NoteSplit[] = [],
  merges: readonly NoteMerge[] = [],
): SungNote[] {
  const out = notes.slice();
  for (const split of splits) {
    const index = out.findIndex((note) => note.id === split.noteId);
    if (index < 0) throw new NoteEditError(SPLIT_MISSING_MESSAGE);
    const parent = out[index]!;
    const refusal = splitError(parent, split.atSeconds);
    if (refusal !== null) throw new NoteEditError(refusal);
    out.splice(
      index,
      1,
      measured(frames, `${parent.id}:a`, parent.startSeconds, split.atSeconds, parent),
      measured(frames, `${parent.id}:b`, split.atSeconds, parent.endSeconds, parent),
    );
  }
  for (const merge of merges) {
    const [firstId, secondId] = merge.noteIds;
    const first = out.findIndex((note) => note.id === firstId);
    const second = out.findIndex((note) => note.id === secondId);
    if (first < 0 || second < 0) throw new NoteEditError(MERGE_MISSING_MESSAGE);
    if (second !== first + 1) throw new NoteEditError(MERGE_APART_MESSAGE);
    const parent = out[first]!;
    const next = out[second]!;
    out.splice(first, 2, measured(frames, `${parent.id}+${next.id}`, parent.startSeconds, next.endSeconds, parent));
  }
  return out;
}
