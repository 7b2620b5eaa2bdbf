// The roll's pointer gestures as a pure state machine: a press begins a gesture, each move returns
// the next gesture with what to show (the dragged notes, the status text, the pending loop), and
// the release returns what the gesture did. The roll turns those results into its callbacks, so
// every threshold, limit and text here is tested without a pointer or a page.
import type { NoteOverride, NoteLength, NoteTiming, SungNote } from '../../domain/audio';
import { formatClock, noteName } from '../../domain/format';
import {
  constrainGroupMove,
  dragAxis,
  dragTarget,
  selectRange,
  type DragAxis,
  type NoteEditOperation,
  type NotePosition,
} from '../../domain/noteEdits';
import type { LoopRange } from '../../domain/session';
import type { DragResult } from '../workflows';
import type { DragPreview } from './lanes';
import { lengthDragValue, type LengthDrag } from './view';

export const RENDER_HINT = ' The full track updates when correction is applied.';
export const AT_LIMIT = 'At the available movement limit.';
const RANGE_MOVE_PX = 5;
const RANGE_AXIS_PX = 6;
const LENGTH_MOVE_PX = 4;
const GROUP_EPSILON = 1e-4;
const TIMING_EPSILON = 0.0005;

/** A dragged note's place: its target, timing offset and length. */
export interface Member {
  noteId: string;
  midi: number;
  offset: number;
  duration: number;
}

export type Gesture =
  | { kind: 'length'; pointerId: number; x: number; noteId: string; drag: LengthDrag; midi: number; started: boolean; value: { offset: number; duration: number } | null }
  | {
      kind: 'note';
      pointerId: number;
      x: number;
      y: number;
      time: number;
      noteId: string;
      base: { midi: number; offset: number };
      measuredMidi: number;
      bounds: { min: number; max: number };
      group: Member[];
      axis: DragAxis | null;
      value: Member[];
    }
  | { kind: 'range'; pointerId: number; x: number; y: number; time: number; moved: boolean; ranged: boolean; ids: string[] | null; range: LoopRange | null };

/** What was pressed: a note's edge, a note (alone or with its selection), or empty space. */
export type Press =
  | { kind: 'length'; noteId: string; midi: number; drag: LengthDrag }
  | { kind: 'note'; noteId: string; base: { midi: number; offset: number }; measuredMidi: number; bounds: { min: number; max: number }; group: Member[] }
  | { kind: 'range' };

/** A pointer position: client pixels and the song time under it. */
export interface Pointer {
  pointerId: number;
  x: number;
  y: number;
  time: number;
}

/** The roll as a move or a release sees it. */
export interface DragFrame {
  plotWidth: number;
  plotHeight: number;
  /** Seconds and lanes the plot shows. */
  span: number;
  lanes: number;
  duration: number;
  /** The analysis's notes, and the notes as edited (for range selection). */
  notes: readonly SungNote[];
  effective: readonly SungNote[];
  noteTiming?: readonly NoteTiming[];
  noteLengths?: readonly NoteLength[];
}

interface DragStep {
  gesture: Gesture;
  /** The notes to draw where the drag puts them; null leaves the shown preview as it is. */
  preview: DragPreview[] | null;
  /** The status text; null leaves it as it is. */
  status: string | null;
  /** The drag crossed its threshold with this move: the owner is told a drag started. */
  started: boolean;
  /** A range selection began: the view stops following the playhead. */
  stopFollow: boolean;
  /** The range being drawn and the notes it selects, while a range gesture runs. */
  pendingLoop?: LoopRange | null;
  selectedIds?: string[];
}

/** What a released gesture did. */
type DragOutcome =
  | { kind: 'none' }
  /** One note's pitch, timing or length; pitch and timing may also go through the plain edits. */
  | { kind: 'commit'; result: DragResult }
  | { kind: 'group'; operation: NoteEditOperation }
  /** A click or a range: the selection, the focused note, where to seek and the loop to set. */
  | { kind: 'select'; ids: string[]; focusedId: string | null; seek: number; loop: LoopRange | null; stopFollow: boolean }
  /** A range too short to select anything: the view only stops following the playhead. */
  | { kind: 'unfollow' };

export interface DragEnd {
  /** The status text; null leaves it as it is. */
  status: string | null;
  outcome: DragOutcome;
}

interface EndOptions {
  previewOnDrag: boolean;
  /** Whether a group edit can be handed on; without it a group drag edits its pressed note only. */
  groupEdits: boolean;
}

/**
 * What dropping a gesture before its release leaves (a window blur, an undo or redo, a wheel step,
 * a lost pointer): no gesture, so its release commits nothing; the dragged notes back where the
 * edits put them; no pending loop.
 */
interface DragCancel {
  gesture: null;
  preview: DragPreview[];
  pendingLoop: null;
}

export function begin(press: Press, pointer: Pointer): Gesture {
  const { pointerId, x, y, time } = pointer;
  switch (press.kind) {
    case 'length':
      return { kind: 'length', pointerId, x, noteId: press.noteId, drag: press.drag, midi: press.midi, started: false, value: null };
    case 'note':
      return { ...press, pointerId, x, y, time, axis: null, value: press.group };
    case 'range':
      return { kind: 'range', pointerId, x, y, time, moved: false, ranged: false, ids: null, range: null };
  }
}

const still = (gesture: Gesture): DragStep => ({ gesture, preview: null, status: null, started: false, stopFollow: false });

function previewOf(members: readonly Member[]): DragPreview[] {
  return members.map(({ noteId, midi, offset, duration }) => ({ noteId, midi, offset, duration }));
}

export function move(gesture: Gesture, frame: DragFrame, pointer: Pointer): DragStep {
  if (pointer.pointerId !== gesture.pointerId || !(frame.plotWidth > 0) || !(frame.plotHeight > 0)) return still(gesture);
  const dx = pointer.x - gesture.x;
  if (gesture.kind === 'length') {
    if (!gesture.started && Math.abs(dx) < LENGTH_MOVE_PX) return still(gesture);
    const value = lengthDragValue(gesture.drag, (dx / frame.plotWidth) * frame.span);
    return {
      gesture: { ...gesture, started: true, value },
      preview: [{ noteId: gesture.noteId, midi: gesture.midi, offset: value.offset, duration: value.duration }],
      status: `Length ${value.duration.toFixed(3)} s · release to preview`,
      started: !gesture.started,
      stopFollow: false,
    };
  }
  const dy = pointer.y - gesture.y;
  if (gesture.kind === 'note') {
    const axis = gesture.axis ?? dragAxis(dx, dy);
    if (axis === null) return still(gesture);
    let value: Member[];
    let status: string;
    if (gesture.group.length <= 1) {
      const member = gesture.group[0]!;
      const next =
        axis === 'pitch'
          ? { ...member, midi: dragTarget(gesture.base.midi, dy, frame.plotHeight, frame.lanes, gesture.measuredMidi) }
          : { ...member, offset: Math.min(gesture.bounds.max, Math.max(gesture.bounds.min, gesture.base.offset + (dx / frame.plotWidth) * frame.span)) };
      value = [next];
      status = axis === 'pitch' ? `Target ${noteName(next.midi)} · release to set pitch` : `Timing ${Math.round(next.offset * 1000)} ms · release to set timing`;
    } else {
      const change = axis === 'pitch' ? (-dy / frame.plotHeight) * frame.lanes : (dx / frame.plotWidth) * frame.span;
      const positions: NotePosition[] = gesture.group.map(({ noteId, midi, offset }) => ({ noteId, midi, offset }));
      const moved = constrainGroupMove(positions, frame.notes, frame.noteTiming, frame.duration, axis, change, frame.noteLengths);
      value = moved.map((position, i) => ({ ...gesture.group[i]!, midi: position.midi, offset: position.offset }));
      status = `${gesture.group.length} notes · ${axis === 'pitch' ? 'pitch' : 'timing'} · release to edit together`;
    }
    return { gesture: { ...gesture, axis, value }, preview: previewOf(value), status, started: gesture.axis === null, stopFollow: false };
  }
  const moved = gesture.moved || Math.hypot(dx, dy) >= RANGE_MOVE_PX;
  const startsRange = !gesture.ranged && Math.abs(dx) >= RANGE_AXIS_PX;
  if (!gesture.ranged && !startsRange) return still({ ...gesture, moved });
  const selection = selectRange(frame.effective, gesture.time, pointer.time, frame.duration);
  const range = selection?.range ?? null;
  const ids = selection?.ids ?? null;
  return {
    gesture: { ...gesture, moved, ranged: true, range, ids },
    preview: null,
    status: selection === null ? null : `${selection.ids.length} notes · release to select and loop`,
    started: false,
    stopFollow: startsRange,
    pendingLoop: range,
    ...(selection === null ? {} : { selectedIds: selection.ids }),
  };
}

export function end(gesture: Gesture, frame: DragFrame, pointer: Pointer, options: EndOptions): DragEnd {
  const none: DragEnd = { status: null, outcome: { kind: 'none' } };
  if (pointer.pointerId !== gesture.pointerId) return none;
  if (gesture.kind === 'length') {
    const value = gesture.value;
    if (!gesture.started || value === null) return none;
    const before = { offset: gesture.drag.start - gesture.drag.originalStart, duration: gesture.drag.end - gesture.drag.start };
    if (Math.abs(value.offset - before.offset) <= 1e-6 && Math.abs(value.duration - before.duration) <= 1e-6) return { status: AT_LIMIT, outcome: { kind: 'none' } };
    return {
      status: 'Note length changed.',
      outcome: { kind: 'commit', result: { kind: 'length', noteId: gesture.noteId, offsetSeconds: value.offset, durationSeconds: value.duration } },
    };
  }
  if (gesture.kind === 'note') {
    if (gesture.axis === null) {
      return { status: '', outcome: { kind: 'select', ids: [gesture.noteId], focusedId: gesture.noteId, seek: pointer.time, loop: null, stopFollow: false } };
    }
    if (gesture.group.length > 1 && options.groupEdits) {
      const axis = gesture.axis;
      const changed = gesture.value.some((member, i) => {
        const was = gesture.group[i]!;
        return axis === 'pitch' ? Math.abs(member.midi - was.midi) > GROUP_EPSILON : Math.abs(member.offset - was.offset) > GROUP_EPSILON;
      });
      if (!changed) return { status: AT_LIMIT, outcome: { kind: 'none' } };
      const operation: NoteEditOperation =
        axis === 'pitch'
          ? { kind: 'pitch', overrides: gesture.value.map((member): NoteOverride => ({ noteId: member.noteId, mode: 'target', midi: member.midi })) }
          : { kind: 'timing', timing: gesture.value.map((member) => ({ noteId: member.noteId, offsetSeconds: member.offset })) };
      return {
        status: `${gesture.group.length} notes edited together.${options.previewOnDrag ? ' Previewing the selected passage.' : RENDER_HINT}`,
        outcome: { kind: 'group', operation },
      };
    }
    const member = gesture.value[0]!;
    if (gesture.axis === 'pitch' && member.midi !== gesture.base.midi) {
      return {
        status: `Target ${noteName(member.midi)}.${options.previewOnDrag ? '' : RENDER_HINT}`,
        outcome: { kind: 'commit', result: { kind: 'pitch', override: { noteId: member.noteId, mode: 'target', midi: member.midi } } },
      };
    }
    if (gesture.axis === 'time' && Math.abs(member.offset - gesture.base.offset) > TIMING_EPSILON) {
      return {
        status: options.previewOnDrag ? 'Timing changed.' : `Timing changed.${RENDER_HINT}`,
        outcome: { kind: 'commit', result: { kind: 'timing', noteId: member.noteId, offsetSeconds: member.offset } },
      };
    }
    return { status: AT_LIMIT, outcome: { kind: 'none' } };
  }
  const dx = pointer.x - gesture.x;
  if (gesture.moved || Math.abs(dx) > RANGE_AXIS_PX) {
    const selection =
      gesture.range === null ? selectRange(frame.effective, gesture.time, pointer.time, frame.duration) : { range: gesture.range, ids: gesture.ids ?? [] };
    if (selection === null) return { status: null, outcome: { kind: 'unfollow' } };
    return {
      status: `${selection.ids.length} notes selected · loop ${formatClock(selection.range.startSeconds)}–${formatClock(selection.range.endSeconds)}`,
      outcome: { kind: 'select', ids: selection.ids, focusedId: selection.ids[0] ?? null, seek: selection.range.startSeconds, loop: selection.range, stopFollow: true },
    };
  }
  const hit = frame.effective.find((note) => note.startSeconds <= pointer.time && pointer.time < note.endSeconds);
  return {
    status: null,
    outcome: { kind: 'select', ids: hit === undefined ? [] : [hit.id], focusedId: hit?.id ?? null, seek: pointer.time, loop: null, stopFollow: false },
  };
}

export function cancel(): DragCancel {
  return { gesture: null, preview: [], pendingLoop: null };
}
