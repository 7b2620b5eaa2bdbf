// The frame's note-edit workflows: commits from the piano roll, the notes table, the volume lane
// and the inspector, the note levels, and the apply that renders the correction. Each step that
// waits on the back end carries the edit generation and the settings it started from, and drops
// its result when either has moved on, so a late answer never overwrites an undone state.
import type { NoteGain, NoteLevel, NoteOverride, NoteTiming, SungNote, TuningSettings } from '../domain/audio';
import {
  applyNoteEdit,
  mergeNote,
  mergePlan,
  originalPitch,
  splitNote,
  type NoteEditOperation,
} from '../domain/noteEdits';
import { LEAD_VOCAL, effectiveAnalysis, retainedRender, sessionView, shownAnalysis, type SessionAction, type SessionState } from '../domain/session';
import { normaliseError, type DesktopServiceApi } from '../shell';
import type { WorkGuard } from '../store/work';

export const MERGE_GAINS_NOTICE =
  'These notes have different volume adjustments. Set them to the same dB value before merging.';
export const LENGTH_ROOM_NOTICE =
  'There is not enough room for that length. Shorten the resize or move the neighbouring note first.';
export const ORIGINAL_TIMING_NOTICE =
  'The original timing overlaps an edited neighbour. Include that neighbour in the selection to reset them together. No notes were changed.';
export const GROUP_ROOM_NOTICE =
  'There is not enough room to move this group together. Move it less, or include the neighbouring notes.';
export const LEVELS_ERROR = 'Source levels could not be measured. Volume editing remains available.';
export const TIMING_LIMITED_STATUS = 'Timing limited to the available space between notes.';

/** Drags land within this of the resolved offset; selections within the looser second one. */
const DRAG_TOLERANCE_SECONDS = 1e-5;
const SELECTION_TOLERANCE_SECONDS = 1e-4;
const SAME_LENGTH_SECONDS = 1e-6;

export type EditService = Pick<DesktopServiceApi, 'tune' | 'resolveNoteTiming' | 'noteLevels'>;

export interface EditFrame {
  service: EditService;
  /** The page's exclusive-work guard. */
  guard: WorkGuard;
  generation: { current: number };
  getState(): SessionState;
  dispatch(action: SessionAction): void;
  /** The frame's error notice, or null to clear it. */
  setNotice(text: string | null): void;
  setStatus(text: string): void;
  /** Makes the workspace inert while the timing of an apply is being resolved. */
  setInert(on: boolean): void;
  playback: {
    isPlaying(): boolean;
    pause(): void;
    auditioning(): boolean;
    /** Told of a new render as soon as its reply is read, before the page takes it in, so that its audio is read meanwhile. */
    prepare?(renderId: string, current: () => boolean): void;
  };
  previews: { preview(noteIds: readonly string[], settings: TuningSettings): void; cancel(): void };
  scheduler: { attemptedKey(key: string): void };
  /** The auto-apply scheduler's key for these settings. */
  applyKey(analysisId: string, settings: TuningSettings): string;
  /**
   * When set, a timing edit the back end grants only in part is refused whole with this notice
   * instead of being limited to the room there is.
   */
  timingRefusal?: string;
}

export type DragResult =
  | { kind: 'pitch'; override: NoteOverride }
  | { kind: 'timing'; noteId: string; offsetSeconds: number }
  | { kind: 'length'; noteId: string; offsetSeconds: number; durationSeconds: number };

function effectiveNotesOf(state: SessionState): SungNote[] {
  const analysis = shownAnalysis(state);
  return analysis === null ? [] : effectiveAnalysis(analysis, state.settings).notes;
}

function offsetIn(list: readonly NoteTiming[], noteId: string): number | undefined {
  return list.find((entry) => entry.noteId === noteId)?.offsetSeconds;
}

/** Whether resolving moved any of the stored entries: an entry it only added is not a limit. */
function timingLimited(stored: readonly NoteTiming[], resolved: readonly NoteTiming[]): boolean {
  return stored.some((entry) => {
    const placed = offsetIn(resolved, entry.noteId);
    return placed === undefined || Math.abs(placed - entry.offsetSeconds) > DRAG_TOLERANCE_SECONDS;
  });
}

/** A drag has started: whatever an earlier step was waiting for no longer applies. */
function beginDrag(frame: EditFrame): void {
  frame.generation.current += 1;
}

/**
 * Resolves the candidate's timing; the resolved list, or null when the step failed (the notice
 * says why) or is no longer current.
 */
async function resolveTiming(
  frame: EditFrame,
  analysisId: string,
  candidate: TuningSettings,
  generation: number,
  start: TuningSettings,
): Promise<NoteTiming[] | null> {
  let resolved: NoteTiming[];
  try {
    resolved = await frame.service.resolveNoteTiming({ analysisId, settings: candidate });
  } catch (failure) {
    if (frame.generation.current === generation) frame.setNotice(normaliseError(failure, 'resolve_note_timing').message);
    return null;
  }
  return frame.generation.current === generation && frame.getState().settings === start ? resolved : null;
}

export async function commitDrag(frame: EditFrame, drag: DragResult): Promise<void> {
  const state = frame.getState();
  const analysis = shownAnalysis(state);
  if (frame.guard.busy() || analysis === null) return;
  const generation = ++frame.generation.current;
  const start = state.settings;
  let candidate: TuningSettings;
  if (drag.kind === 'pitch') {
    candidate = applyNoteEdit(start, { kind: 'pitch', overrides: [drag.override] });
  } else {
    const { noteId, offsetSeconds } = drag;
    candidate = applyNoteEdit(start, { kind: 'timing', timing: [{ noteId, offsetSeconds }] });
    if (drag.kind === 'length') {
      const note = effectiveNotesOf(state).find((entry) => entry.id === noteId);
      const own = note === undefined ? Number.NaN : note.endSeconds - note.startSeconds;
      const lengths = (start.noteLengths ?? []).filter((entry) => entry.noteId !== noteId);
      if (!(Math.abs(drag.durationSeconds - own) <= SAME_LENGTH_SECONDS)) {
        lengths.push({ noteId, durationSeconds: drag.durationSeconds });
      }
      candidate = { ...candidate, noteLengths: lengths };
    }
    const resolved = await resolveTiming(frame, analysis.analysisId, candidate, generation, start);
    if (resolved === null) return;
    const asked = candidate.noteTiming ?? [];
    const tolerance = frame.timingRefusal === undefined ? DRAG_TOLERANCE_SECONDS : SELECTION_TOLERANCE_SECONDS;
    const moved = (entry: NoteTiming) => {
      const wanted = offsetIn(asked, entry.noteId);
      return wanted !== undefined && Math.abs(entry.offsetSeconds - wanted) > tolerance;
    };
    if (frame.timingRefusal !== undefined && resolved.some(moved)) {
      frame.setNotice(frame.timingRefusal);
      return;
    }
    if (drag.kind === 'length' && resolved.some((entry) => entry.noteId === noteId && moved(entry))) {
      frame.setNotice(LENGTH_ROOM_NOTICE);
      return;
    }
    if (resolved.some(moved)) frame.setStatus(TIMING_LIMITED_STATUS);
    candidate = { ...candidate, noteTiming: resolved };
  }
  frame.dispatch({ type: 'edit', settings: candidate });
  const previewed = drag.kind === 'pitch' ? drag.override.noteId : drag.noteId;
  frame.previews.preview([previewed], candidate);
}

function affectedNotes(operation: NoteEditOperation): readonly string[] {
  switch (operation.kind) {
    case 'pitch':
      return operation.overrides.map((entry) => entry.noteId);
    case 'timing':
      return operation.timing.map((entry) => entry.noteId);
    case 'volumeBatch':
      return operation.gains.map((entry) => entry.noteId);
    default:
      return operation.ids;
  }
}

export async function commitSelectionEdit(frame: EditFrame, operation: NoteEditOperation): Promise<void> {
  const state = frame.getState();
  const analysis = shownAnalysis(state);
  if (frame.guard.busy() || analysis === null || !sessionView(state).editing.enabled) return;
  const generation = ++frame.generation.current;
  const start = state.settings;
  frame.previews.cancel();
  const volume = operation.kind === 'volume' || operation.kind === 'volumeBatch';
  const keepPlaying = volume && frame.playback.isPlaying() && !frame.playback.auditioning();
  if (!keepPlaying) frame.playback.pause();
  let candidate = applyNoteEdit(start, operation);
  if (candidate === start) return;
  if (operation.kind === 'timing' || operation.kind === 'originalTimingLength') {
    const resolved = await resolveTiming(frame, analysis.analysisId, candidate, generation, start);
    if (resolved === null) return;
    const resolvedOffset = (noteId: string) => offsetIn(resolved, noteId) ?? 0;
    if (operation.kind === 'originalTimingLength') {
      const selected = new Set(operation.ids);
      const kept =
        operation.ids.every((id) => Math.abs(resolvedOffset(id)) <= SELECTION_TOLERANCE_SECONDS) &&
        (candidate.noteTiming ?? [])
          .filter((entry) => !selected.has(entry.noteId))
          .every((entry) => Math.abs(resolvedOffset(entry.noteId) - entry.offsetSeconds) <= SELECTION_TOLERANCE_SECONDS);
      if (!kept) {
        frame.setNotice(frame.timingRefusal ?? ORIGINAL_TIMING_NOTICE);
        return;
      }
    } else if (
      operation.timing.some((entry) => Math.abs(resolvedOffset(entry.noteId) - entry.offsetSeconds) > SELECTION_TOLERANCE_SECONDS)
    ) {
      frame.setNotice(frame.timingRefusal ?? GROUP_ROOM_NOTICE);
      return;
    }
    candidate = { ...candidate, noteTiming: resolved };
  }
  frame.setNotice(null);
  frame.dispatch({ type: 'edit', settings: candidate, group: operation.kind === 'volume' ? (operation.group ?? null) : null });
  if (!keepPlaying) frame.previews.preview(affectedNotes(operation), candidate);
}

/** Splits the note at `atSeconds`; whether the edit was made (the roll says why not). */
export function commitSplit(frame: EditFrame, noteId: string, atSeconds: number): boolean {
  const state = frame.getState();
  if (frame.guard.busy()) return false;
  const next = splitNote(state.settings, effectiveNotesOf(state), noteId, atSeconds);
  if (next === null) return false;
  frame.generation.current += 1;
  frame.dispatch({ type: 'edit', settings: next });
  return true;
}

/** Merges the note with the one after it; whether the edit was made. */
export function commitMerge(frame: EditFrame, noteId: string): boolean {
  const state = frame.getState();
  if (frame.guard.busy()) return false;
  const notes = effectiveNotesOf(state);
  const next = mergeNote(state.settings, notes, noteId);
  if (next === null) {
    // Without a next note there is nothing to merge and nothing to say.
    if (mergePlan(notes, noteId) !== null) frame.setNotice(MERGE_GAINS_NOTICE);
    return false;
  }
  frame.generation.current += 1;
  frame.dispatch({ type: 'edit', settings: next });
  return true;
}

function commitOriginalPitch(frame: EditFrame, noteId: string): void {
  const state = frame.getState();
  if (frame.guard.busy() || shownAnalysis(state) === null) return;
  frame.generation.current += 1;
  const next = originalPitch(state.settings, noteId);
  frame.dispatch({ type: 'edit', settings: next });
  frame.previews.preview([noteId], next);
}

/**
 * Renders the lead's correction for the current settings through tune_audio; whether it ran (it
 * is declined while other work holds the page).
 */
export async function applyCorrection(frame: EditFrame): Promise<boolean> {
  const state = frame.getState();
  const analysis = shownAnalysis(state);
  if (analysis === null) return false;
  return frame.guard.runExclusive('render', LEAD_VOCAL, () => renderCorrection(frame, state, analysis.analysisId), false);
}

async function renderCorrection(frame: EditFrame, state: SessionState, analysisId: string): Promise<boolean> {
  frame.setInert(true);
  try {
    let settings = state.settings;
    if ((settings.noteTiming ?? []).length > 0) {
      const resolved = await frame.service.resolveNoteTiming({ analysisId, settings });
      if (JSON.stringify(resolved) !== JSON.stringify(settings.noteTiming)) {
        // The list also differs when it only gained the entries the back end adds for resized
        // notes without one, at their automatic place (after "Use automatic timing" on a
        // resized note, or an undo back to such a state): those limit nothing.
        const limited = timingLimited(settings.noteTiming ?? [], resolved);
        settings = { ...settings, noteTiming: resolved };
        frame.dispatch({ type: 'edit', settings });
        if (limited) frame.setStatus(TIMING_LIMITED_STATUS);
      }
    }
    frame.scheduler.attemptedKey(frame.applyKey(analysisId, settings));
    frame.setInert(false);
    frame.dispatch({ type: 'render/started' });
    const render = await frame.service.tune({ analysisId, settings });
    const { renderId } = render;
    // The audio is asked for before the page takes the render in: taking it redraws the studio,
    // which on a long song costs more than the read itself. Until then the read is wanted; after,
    // as long as the render is the lead's latest.
    let taken = false;
    frame.playback.prepare?.(renderId, () => !taken || retainedRender(frame.getState())?.render.renderId === renderId);
    frame.dispatch({ type: 'render/succeeded', render });
    taken = true;
  } catch (failure) {
    const error = normaliseError(failure, 'tune_audio');
    frame.dispatch(error.code === 'cancelled' ? { type: 'render/cancelled' } : { type: 'render/failed', error });
  } finally {
    frame.setInert(false);
  }
  return true;
}

/**
 * Measures the source level of every effective note; `onLevels` hears the list or the error
 * text. The returned function drops a late answer once the analysis or note structure changed.
 */
export function loadNoteLevels(
  service: Pick<DesktopServiceApi, 'noteLevels'>,
  analysisId: string,
  settings: TuningSettings,
  onLevels: (levels: NoteLevel[], error: string | null) => void,
): () => void {
  let current = true;
  service.noteLevels({ analysisId, settings }).then(
    (levels) => current && onLevels(levels, null),
    () => current && onLevels([], LEVELS_ERROR),
  );
  return () => {
    current = false;
  };
}

/** The piano roll's inputs that come straight from a vocal's settings. */
export function rollSettings(settings: TuningSettings) {
  const { correctionAmount, noteCorrection, noteTiming, noteLengths, noteAttacks, noteVibrato, noteGain } = settings;
  return { correctionAmount, noteCorrection, noteTiming, noteLengths, noteAttacks, noteVibrato, noteGain };
}

/** What the piano roll is handed to edit notes with. */
interface RollEdits {
  onSplit(noteId: string, atSeconds: number): boolean;
  onMerge(noteId: string): boolean;
  onDragStart(): void;
  onDragCommit(drag: DragResult): void;
  onSelectionEdit(operation: NoteEditOperation): void;
  onOriginalPitch(noteId: string): void;
  onVolumePreview(gains: NoteGain[] | null): void;
}

export function rollEdits(frame: EditFrame, onVolumePreview: (gains: NoteGain[] | null) => void): RollEdits {
  return {
    onSplit: (noteId, atSeconds) => commitSplit(frame, noteId, atSeconds),
    onMerge: (noteId) => commitMerge(frame, noteId),
    onDragStart: () => beginDrag(frame),
    onDragCommit: (drag) => void commitDrag(frame, drag),
    onSelectionEdit: (operation) => void commitSelectionEdit(frame, operation),
    onOriginalPitch: (noteId) => commitOriginalPitch(frame, noteId),
    onVolumePreview,
  };
}
