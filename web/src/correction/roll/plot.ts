// The pointer on the roll's plot and ruler, handed to the drag machine: a press begins a note,
// length or range gesture, each move shows the machine's step, and the release turns what the
// gesture did into the roll's callbacks. A window blur or the page's cancel-gesture event drops a
// gesture in progress without committing it.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';
import type { NoteOverride, SungNote } from '../../domain/audio';
import { noteName } from '../../domain/format';
import { targetWindow, timingBounds } from '../../domain/noteEdits';
import { onGestureCancel } from '../../domain/pageEvents';
import type { LoopRange } from '../../domain/session';
import { begin, cancel, end, move, type DragFrame, type Gesture, type Member, type Pointer } from './drag';
import { noteAtPoint, type DragPreview } from './lanes';
import type { NoteLayers } from './noteLayers';
import type { PianoRollEdit } from './rollTypes';
import type { RollSelection } from './selection';
import { timeAtX } from './view';
import type { Viewport } from './viewport';

interface RollDrag {
  gesture: { current: Gesture | null };
  /** The note last pressed, for a double click that lands beside it once it has moved. */
  lastPressedNote: { current: string | null };
  /** The dragged notes where the drag puts them. */
  preview: DragPreview[];
  setPreview: (preview: DragPreview[]) => void;
  /** The loop a range gesture is drawing. */
  pendingLoop: LoopRange | null;
  setPendingLoop: (loop: LoopRange | null) => void;
  /** Drops the gesture in progress without committing anything. */
  drop: () => void;
}

export function useRollDrag(): RollDrag {
  const gesture = useRef<Gesture | null>(null);
  const lastPressedNote = useRef<string | null>(null);
  const [preview, setPreview] = useState<DragPreview[]>([]);
  const [pendingLoop, setPendingLoop] = useState<LoopRange | null>(null);
  const drop = useCallback(() => {
    const dropped = cancel();
    gesture.current = dropped.gesture;
    setPreview((current) => (current.length === 0 ? current : dropped.preview));
    setPendingLoop(dropped.pendingLoop);
  }, []);
  useEffect(() => onGestureCancel(drop), [drop]);
  return { gesture, lastPressedNote, preview, setPreview, pendingLoop, setPendingLoop, drop };
}

interface PlotInputs {
  drag: RollDrag;
  selection: RollSelection;
  layers: NoteLayers;
  edit: PianoRollEdit;
  plot: RefObject<HTMLDivElement | null>;
  viewport: Viewport;
  duration: number | null;
  previewOnDrag: boolean;
  /** Whether the roll can seek at all; without it a press starts no gesture. */
  seekable: boolean;
  seek: (seconds: number) => void;
  onLoopRange: ((range: LoopRange | null) => void) | undefined;
  /** Clears the selection, the loop and the status. */
  clearHighlight: () => void;
}

export interface PlotHandlers {
  onPointerDown: (event: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerMove: (event: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerUp: (event: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerCancel: (event: ReactPointerEvent<HTMLDivElement>) => void;
  onDoubleClick: (event: ReactMouseEvent<HTMLDivElement>) => void;
  onContextMenu: (event: ReactMouseEvent<HTMLDivElement>) => void;
  onKeyDown: (event: ReactKeyboardEvent<HTMLDivElement>) => void;
}

const lengthOf = (note: SungNote): number => note.endSeconds - note.startSeconds;

export function plotHandlers(inputs: PlotInputs): PlotHandlers {
  const { drag, selection, layers, edit, plot, viewport, duration } = inputs;
  const { timeView, pitch, lanes, setFollow } = viewport;
  const { gesture } = drag;
  const { selectedIds, setSelectedIds, setFocusedId, setStatus } = selection;
  const { notes, effective, visualOf } = layers;
  const { editing } = edit;

  const plotBox = () => plot.current?.getBoundingClientRect() ?? null;
  const timeUnder = (clientX: number) => {
    const box = plotBox();
    if (box === null || !(box.width > 0)) return timeView.start;
    return timeView.start + timeAtX(clientX, box.left, box.width, timeView.span);
  };
  const pointerOf = (event: ReactPointerEvent<HTMLDivElement>): Pointer => ({
    pointerId: event.pointerId,
    x: event.clientX,
    y: event.clientY,
    time: timeUnder(event.clientX),
  });
  const memberOf = (note: SungNote): Member => {
    const after = layers.measured.get(note.id);
    const timing = edit.noteTiming?.find((entry) => entry.noteId === note.id);
    const offset = timing?.offsetSeconds ?? (after?.startSeconds ?? note.startSeconds) - note.startSeconds;
    const length = edit.noteLengths?.find((entry) => entry.noteId === note.id)?.durationSeconds ?? lengthOf(note);
    return { noteId: note.id, midi: layers.shownMidi(note), offset, duration: length };
  };
  const noteOf = (id: string | null) => (id === null ? null : (notes.find((candidate) => candidate.id === id) ?? null));
  const notesOf = (ids: readonly string[]) =>
    ids.map((id) => notes.find((candidate) => candidate.id === id)).filter((candidate): candidate is SungNote => candidate !== undefined);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button === 0) selection.setMenu(null);
    if (!event.isPrimary || event.button !== 0 || event.ctrlKey || event.metaKey || event.altKey || !inputs.seekable || duration === null) {
      drag.drop();
      return;
    }
    window.getSelection?.()?.removeAllRanges();
    event.currentTarget.focus({ preventScroll: true });
    const target = event.target instanceof Element ? event.target : null;
    const note = noteOf(target?.closest('[data-note-id]')?.getAttribute('data-note-id') ?? null);
    drag.lastPressedNote.current = note?.id ?? null;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const pointer = pointerOf(event);

    if (event.shiftKey && note !== null && edit.onSelectionEdit !== undefined) {
      const next = selectedIds.includes(note.id) ? selectedIds.filter((id) => id !== note.id) : [...selectedIds, note.id];
      setSelectedIds(next);
      setFocusedId(next.includes(note.id) ? note.id : (next[0] ?? null));
      gesture.current = null;
      return;
    }
    const edge = target?.closest('[data-note-edge]')?.getAttribute('data-note-edge');
    if ((edge === 'start' || edge === 'end') && note !== null && editing.enabled && edit.onDragCommit !== undefined) {
      const own = visualOf.get(note.id)!.effective;
      let previousLimit = 0;
      let nextLimit = duration;
      for (const other of effective) {
        if (other.id === note.id) continue;
        if (other.startSeconds < own.startSeconds) previousLimit = Math.max(previousLimit, other.endSeconds);
        else nextLimit = Math.min(nextLimit, other.startSeconds);
      }
      const override = editing.overrides.find((entry) => entry.noteId === note.id);
      gesture.current = begin(
        {
          kind: 'length',
          noteId: note.id,
          midi: override?.mode === 'target' ? override.midi : own.measuredMidi,
          drag: {
            originalStart: note.startSeconds,
            originalEnd: note.endSeconds,
            edge,
            start: own.startSeconds,
            end: own.endSeconds,
            previousLimit,
            nextLimit,
          },
        },
        pointer,
      );
      setFocusedId(note.id);
      setSelectedIds([note.id]);
      return;
    }
    if (note !== null && editing.enabled && edit.onOverride !== undefined && edit.onTiming !== undefined) {
      const base = memberOf(note);
      const grouped = selectedIds.includes(note.id) && edit.onSelectionEdit !== undefined;
      const groupIds = grouped ? selectedIds : [note.id];
      gesture.current = begin(
        {
          kind: 'note',
          noteId: note.id,
          base: { midi: base.midi, offset: base.offset },
          measuredMidi: note.measuredMidi,
          bounds: timingBounds(note, notes, edit.noteTiming, duration, edit.noteLengths),
          group: notesOf(groupIds).map(memberOf),
        },
        pointer,
      );
      setFocusedId(note.id);
      setSelectedIds(groupIds);
      setStatus('');
      return;
    }
    gesture.current = begin({ kind: 'range' }, pointer);
  };

  const dragFrame = (): DragFrame | null => {
    const box = plotBox();
    if (box === null || duration === null) return null;
    return {
      plotWidth: box.width,
      plotHeight: box.height,
      span: timeView.span,
      lanes,
      duration,
      notes,
      effective,
      noteTiming: edit.noteTiming,
      noteLengths: edit.noteLengths,
    };
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = gesture.current;
    const frame = dragFrame();
    if (current === null || current.pointerId !== event.pointerId || frame === null) return;
    const step = move(current, frame, pointerOf(event));
    gesture.current = step.gesture;
    if (step.started) edit.onDragStart?.();
    if (step.stopFollow) setFollow(false);
    if (step.preview !== null) drag.setPreview(step.preview);
    if (step.pendingLoop !== undefined) drag.setPendingLoop(step.pendingLoop);
    if (step.selectedIds !== undefined) setSelectedIds(step.selectedIds);
    if (step.status !== null) setStatus(step.status);
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = gesture.current;
    if (current === null || current.pointerId !== event.pointerId) return;
    // The release ends the gesture whatever it did: the dragged notes and the pending loop go.
    drag.drop();
    const frame = dragFrame();
    if (frame === null) return;
    const { status: text, outcome } = end(current, frame, pointerOf(event), {
      previewOnDrag: inputs.previewOnDrag,
      groupEdits: edit.onSelectionEdit !== undefined,
    });
    switch (outcome.kind) {
      case 'commit': {
        const result = outcome.result;
        if (edit.onDragCommit !== undefined) edit.onDragCommit(result);
        else if (result.kind === 'pitch') edit.onOverride?.(result.override);
        else if (result.kind === 'timing') edit.onTiming?.(result.noteId, result.offsetSeconds);
        break;
      }
      case 'group':
        edit.onSelectionEdit?.(outcome.operation);
        break;
      case 'unfollow':
        setFollow(false);
        break;
      case 'select':
        if (outcome.stopFollow) setFollow(false);
        setSelectedIds(outcome.ids);
        setFocusedId(outcome.focusedId);
        inputs.seek(outcome.seek);
        if (outcome.loop !== null) inputs.onLoopRange?.(outcome.loop);
        break;
      case 'none':
        break;
    }
    if (text !== null) setStatus(text);
  };

  const onPointerCancel = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture.current !== null && gesture.current.pointerId === event.pointerId) drag.drop();
  };

  const onDoubleClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!editing.enabled) return;
    const target = event.target instanceof Element ? event.target : null;
    const note = noteOf(target?.closest('[data-note-id]')?.getAttribute('data-note-id') ?? drag.lastPressedNote.current);
    if (note === null) return;
    const centred = (candidate: SungNote): number => {
      const window = targetWindow(candidate.measuredMidi);
      return Math.max(window.low, Math.min(window.high, Math.round(layers.shownMidi(candidate))));
    };
    const ids = selectedIds.includes(note.id) && selectedIds.length > 1 ? selectedIds : [note.id];
    if (ids.length > 1 && edit.onSelectionEdit !== undefined) {
      const overrides = notesOf(ids).map((candidate): NoteOverride => ({ noteId: candidate.id, mode: 'target', midi: centred(candidate) }));
      edit.onSelectionEdit({ kind: 'pitch', overrides });
      setStatus('Pitch centred on the selected lanes.');
      return;
    }
    selection.selectOnly(note.id);
    const override: NoteOverride = { noteId: note.id, mode: 'target', midi: centred(note) };
    edit.onDragStart?.();
    if (edit.onDragCommit !== undefined) edit.onDragCommit({ kind: 'pitch', override });
    else edit.onOverride?.(override);
    setStatus(`Pitch centred on ${noteName(override.midi)}.`);
  };

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    let noteId = target?.closest('[data-note-id]')?.getAttribute('data-note-id') ?? null;
    const box = plotBox();
    if (noteId === null && box !== null) {
      noteId = noteAtPoint({ x: event.clientX, y: event.clientY }, box, { time: timeView, pitch }, layers.hitLayers());
    }
    if (noteId === null) return;
    event.preventDefault();
    drag.drop();
    if (selectedIds.includes(noteId)) setFocusedId(noteId);
    else selection.selectOnly(noteId);
    selection.setMenu({ x: event.clientX, y: event.clientY });
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === 'Escape') {
      if (gesture.current?.kind === 'range') {
        drag.drop();
        setStatus('Highlight cancelled.');
      } else inputs.clearHighlight();
      return;
    }
    if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      const { focusedId } = selection;
      if (focusedId === null) return;
      event.preventDefault();
      const box = plotBox();
      const active = visualOf.get(focusedId)?.active?.note;
      if (box === null) return;
      const x = active === undefined ? box.left + box.width / 2 : box.left + ((active.startSeconds + active.endSeconds) / 2 - timeView.start) / timeView.span * box.width;
      const y = active === undefined ? box.top + box.height / 2 : box.top + ((pitch.high + 0.5 - active.measuredMidi) / lanes) * box.height;
      selection.setMenu({ x, y });
    }
  };

  return { onPointerDown, onPointerMove, onPointerUp, onPointerCancel, onDoubleClick, onContextMenu, onKeyDown };
}
