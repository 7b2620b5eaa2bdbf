// Splitting the focused note at the playhead and merging it with the next, from the note menu or
// the S and M keys, with what the status line says of each; F toggles following the playhead.
import { useEffect, useRef } from 'react';
import type { SungNote } from '../../domain/audio';
import { formatClock } from '../../domain/format';
import { mergePlan, noteLabel, splitError } from '../../domain/noteEdits';
import { isShortcutIgnored } from '../../ui';
import { RENDER_HINT } from './drag';
import type { PianoRollEdit } from './rollTypes';
import type { RollSelection } from './selection';

/** Whether the note has decisions of its own, which a split or merge clears. */
export function hasDecisions(id: string, edit: PianoRollEdit): boolean {
  const lists = [edit.editing.overrides, edit.noteCorrection, edit.noteTiming, edit.noteLengths, edit.noteAttacks, edit.noteVibrato];
  return lists.some((list) => list?.some((entry) => entry.noteId === id) === true);
}

interface NoteActionInputs {
  notes: readonly SungNote[];
  numbers: ReadonlyMap<string, number>;
  edit: PianoRollEdit;
  selection: RollSelection;
  /** The playhead's position now. */
  position: () => number;
}

interface NoteActions {
  focusedNote: SungNote | null;
  /** Why the focused note cannot be split at the playhead, or null. */
  refusal: string | null;
  splitPossible: boolean;
  mergePossible: boolean;
  split: () => void;
  merge: () => void;
}

export function noteActions(inputs: NoteActionInputs): NoteActions {
  const { notes, numbers, edit, selection, position } = inputs;
  const { editing } = edit;
  const { selectedIds, focusedId } = selection;
  const label = (id: string) => noteLabel(id, numbers);
  const focusedNote = focusedId === null ? null : (notes.find((note) => note.id === focusedId) ?? null);
  const splitRefusal = (): string | null => {
    if (focusedNote === null) return 'Select a note.';
    if (focusedNote.id.includes('+')) return 'Merged notes are not split; undo the merge to separate them.';
    const at = position();
    if (!Number.isFinite(at)) return 'Move the playhead inside the note.';
    return splitError(focusedNote, at);
  };
  const refusal = splitRefusal();
  const splitPossible = selectedIds.length <= 1 && editing.enabled && edit.onSplit !== undefined && focusedNote !== null && refusal === null;
  const plan = focusedNote === null ? null : mergePlan(notes, focusedNote.id);
  const mergePossible = selectedIds.length <= 1 && editing.enabled && edit.onMerge !== undefined && plan !== null;

  const split = () => {
    if (!splitPossible || focusedNote === null || edit.onSplit === undefined) return;
    const at = position();
    if (splitError(focusedNote, at) !== null) return;
    const decided = hasDecisions(focusedNote.id, edit);
    if (!edit.onSplit(focusedNote.id, at)) return;
    const second = `${focusedNote.id}:b`;
    selection.selectOnly(second);
    selection.setStatus(
      `Split into ${label(`${focusedNote.id}:a`)} and ${label(second)} at ${formatClock(at)}.` +
        `${decided ? ' Decisions on the original note were cleared.' : ''}${RENDER_HINT}`,
    );
  };

  const merge = () => {
    if (!mergePossible || focusedNote === null || plan === null || edit.onMerge === undefined) return;
    const decided = hasDecisions(focusedNote.id, edit) || hasDecisions(plan.next.id, edit);
    if (!edit.onMerge(focusedNote.id)) return;
    selection.selectOnly(plan.resultId);
    selection.setStatus(
      `${plan.undoesSplitOf === null ? 'Merged' : 'Rejoined'} into ${label(plan.resultId)}.` +
        `${decided ? ' Decisions on both notes were cleared.' : ''}${RENDER_HINT}`,
    );
  };

  return { focusedNote, refusal, splitPossible, mergePossible, split, merge };
}

function inField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, select, textarea, [contenteditable="true"]') !== null;
}

/** S splits, M merges and F toggles following, anywhere on the page outside a text field. */
export function useRollKeys(actions: { split: () => void; merge: () => void; toggleFollow: () => void }): void {
  const keyActions = useRef(actions);
  keyActions.current = actions;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isShortcutIgnored(event) || inField(event.target)) return;
      const key = event.key.toLowerCase();
      const action = key === 's' ? keyActions.current.split : key === 'm' ? keyActions.current.merge : key === 'f' ? keyActions.current.toggleFollow : null;
      if (action === null) return;
      event.preventDefault();
      action();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
