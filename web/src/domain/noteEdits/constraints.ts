// What the note editors may do with a note: which way a drag goes, which targets a note may take,
// how far it may move in time, and which notes a dragged time range selects. The back end refuses
// anything outside these bounds, so the editors stop there first.
import type { NoteLength, NoteTiming, SungNote } from '../audio';

/** A pointer has to travel this far before a drag picks its axis. */
const DRAG_AXIS_PX = 6;
/** Timing offsets stay within this many seconds of the detected start. */
const MAX_OFFSET_SECONDS = 0.5;
const MIN_RANGE_SECONDS = 0.05;

export type DragAxis = 'time' | 'pitch';

export function dragAxis(dx: number, dy: number): DragAxis | null {
  const x = Math.abs(dx);
  const y = Math.abs(dy);
  if (x < DRAG_AXIS_PX && y < DRAG_AXIS_PX) return null;
  return x > y ? 'time' : 'pitch';
}

/** The whole notes within two semitones of the measured pitch: the back end's target limit. */
export function targetWindow(measuredMidi: number): { low: number; high: number } {
  return { low: Math.max(0, Math.ceil(measuredMidi - 2)), high: Math.min(127, Math.floor(measuredMidi + 2)) };
}

export function targetChoices(measuredMidi: number): number[] {
  const { low, high } = targetWindow(measuredMidi);
  const choices: number[] = [];
  for (let midi = low; midi <= high; midi += 1) choices.push(midi);
  return choices;
}

export function dragTarget(start: number, movementPx: number, heightPx: number, lanes: number, measuredMidi: number): number {
  const { low, high } = targetWindow(measuredMidi);
  const target = Math.round(start - (movementPx / Math.max(1, heightPx)) * lanes);
  // The lower bound wins when the window is empty.
  return Math.max(low, Math.min(high, target));
}

function lengthOf(note: SungNote, lengths: readonly NoteLength[] | undefined): number {
  return lengths?.find((length) => length.noteId === note.id)?.durationSeconds ?? note.endSeconds - note.startSeconds;
}

function offsetOf(noteId: string, timing: readonly NoteTiming[] | undefined): number {
  return timing?.find((entry) => entry.noteId === noteId)?.offsetSeconds ?? 0;
}

/** The timing offsets the note may take without overlapping its placed neighbours. */
export function timingBounds(
  note: SungNote,
  notes: readonly SungNote[],
  timing: readonly NoteTiming[] | undefined,
  durationSeconds: number,
  lengths?: readonly NoteLength[],
): { min: number; max: number } {
  let previous: SungNote | null = null;
  let previousEnd = -Infinity;
  let next: SungNote | null = null;
  for (const other of notes) {
    if (other.id === note.id) continue;
    if (other.startSeconds < note.startSeconds) {
      const end = other.startSeconds + lengthOf(other, lengths);
      if (end > previousEnd) {
        previous = other;
        previousEnd = end;
      }
    } else if (next === null || other.startSeconds < next.startSeconds) {
      next = other;
    }
  }
  const earliest = previous === null ? 0 : previousEnd + offsetOf(previous.id, timing);
  const latest = next === null ? durationSeconds : next.startSeconds + offsetOf(next.id, timing);
  const end = note.startSeconds + lengthOf(note, lengths);
  return {
    min: Math.max(-MAX_OFFSET_SECONDS, earliest - note.startSeconds),
    max: Math.min(MAX_OFFSET_SECONDS, latest - end),
  };
}

interface TimeRange {
  startSeconds: number;
  endSeconds: number;
}

/** The range between two times, at least 50 ms wide and inside the recording, or null. */
export function rangeSelection(a: number, b: number, durationSeconds: number): TimeRange | null {
  if (!Number.isFinite(a) || !Number.isFinite(b) || !Number.isFinite(durationSeconds)) return null;
  if (durationSeconds < MIN_RANGE_SECONDS) return null;
  let start = Math.min(Math.max(Math.min(a, b), 0), durationSeconds);
  let end = Math.min(Math.max(Math.max(a, b), 0), durationSeconds);
  if (end - start < 0.001) return null;
  if (end - start < MIN_RANGE_SECONDS) {
    end = Math.min(durationSeconds, start + MIN_RANGE_SECONDS);
    start = Math.max(0, end - MIN_RANGE_SECONDS);
  }
  return { startSeconds: start, endSeconds: end };
}

export function notesInRange(notes: readonly SungNote[], a: number, b: number): string[] {
  const low = Math.min(a, b);
  const high = Math.max(a, b);
  return notes.filter((note) => note.endSeconds > low && note.startSeconds < high).map((note) => note.id);
}

export function selectRange(
  notes: readonly SungNote[],
  a: number,
  b: number,
  durationSeconds: number,
): { range: TimeRange; ids: string[] } | null {
  const range = rangeSelection(a, b, durationSeconds);
  return range === null ? null : { range, ids: notesInRange(notes, range.startSeconds, range.endSeconds) };
}

export interface NotePosition {
  noteId: string;
  midi: number;
  offset: number;
}

/** The group moved by the largest part of `change` that keeps every one of its notes legal. */
export function constrainGroupMove(
  positions: readonly NotePosition[],
  notes: readonly SungNote[],
  timing: readonly NoteTiming[] | undefined,
  durationSeconds: number,
  axis: DragAxis,
  change: number,
  lengths?: readonly NoteLength[],
): NotePosition[] {
  if (positions.length === 0) return [];
  const moved = new Set(positions.map((position) => position.noteId));
  let low = -Infinity;
  let high = Infinity;
  for (const position of positions) {
    const note = notes.find((candidate) => candidate.id === position.noteId);
    if (note === undefined) continue;
    if (axis === 'pitch') {
      const window = targetWindow(note.measuredMidi);
      low = Math.max(low, window.low - Math.round(position.midi));
      high = Math.min(high, window.high - Math.round(position.midi));
    } else {
      const fixed = notes.filter((other) => other.id === note.id || !moved.has(other.id));
      const bounds = timingBounds(note, fixed, timing, durationSeconds, lengths);
      low = Math.max(low, bounds.min - position.offset);
      high = Math.min(high, bounds.max - position.offset);
    }
  }
  if (low > high) return positions.slice();
  const wanted = axis === 'pitch' ? Math.round(change) : change;
  const allowed = Math.min(high, Math.max(low, wanted));
  if (!(Math.abs(allowed) >= 1e-9)) return positions.slice();
  return positions.map((position) =>
    axis === 'pitch'
      ? { ...position, midi: Math.round(position.midi) + allowed }
      : { ...position, offset: position.offset + allowed },
  );
}
