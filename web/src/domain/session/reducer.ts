// The only way a vocal's session changes: a pure function of the state and one action. It never
// fails; an action that does not apply returns the very same state.
import type {
  AppError,
  AudioMetadata,
  CorrectedAudio,
  ExportResult,
  ImplementedFeatures,
  NoteOverride,
  PitchAnalysis,
  TuningSettings,
} from '../audio';
import { createOctaveFold } from './octaveFold';
import { settingsKey } from './settingsKey';
import {
  EMPTY_HISTORY,
  IDLE_EXPORT,
  MAX_HISTORY_SNAPSHOTS,
  NO_RENDER,
  defaultSessionState,
  retainedAudio,
  retainedRender,
  type EditHistory,
  type LoopRange,
  type ReviewState,
  type SessionState,
} from './state';

export type SessionAction =
  | { type: 'session/restored'; session: SessionState }
  | { type: 'capabilities'; implemented: ImplementedFeatures }
  | { type: 'import/started'; fileName: string | null }
  | { type: 'import/succeeded'; audio: AudioMetadata }
  | { type: 'import/failed'; error: AppError }
  | { type: 'import/cancelled' }
  | { type: 'analyse/started' }
  | { type: 'analyse/succeeded'; analysis: PitchAnalysis }
  | { type: 'analyse/failed'; error: AppError }
  | { type: 'analyse/cancelled' }
  | { type: 'analyse/folded'; analysisId: string; folded: PitchAnalysis }
  | { type: 'edit'; settings: TuningSettings; group?: string | null }
  | { type: 'edit/note'; override: NoteOverride }
  | { type: 'edit/note-clear'; noteId: string }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'render/started' }
  | { type: 'render/succeeded'; render: CorrectedAudio }
  | { type: 'render/failed'; error: AppError }
  | { type: 'render/cancelled' }
  | { type: 'export/started'; phase?: string }
  | { type: 'export/succeeded'; result: ExportResult }
  | { type: 'export/failed'; error: AppError }
  | { type: 'review/source'; source: ReviewState['source'] }
  | { type: 'review/playing'; playing: boolean }
  | { type: 'review/position'; positionSeconds: number }
  | { type: 'review/loop'; loop: LoopRange | null };

// The per-note work that belongs to one analysis's notes; a new analysis or recording empties it.
const PER_NOTE_LISTS = [
  'noteOverrides',
  'noteGain',
  'noteCorrection',
  'noteAttacks',
  'noteVibrato',
  'noteTiming',
  'noteLengths',
  'noteSplits',
  'noteMerges',
] as const;

function withoutNoteWork(settings: TuningSettings): TuningSettings {
  const next: TuningSettings = { ...settings };
  for (const list of PER_NOTE_LISTS) (next as unknown as Record<string, unknown>)[list] = [];
  return next;
}

/** Keeps past and future within the reader's limit, giving up the oldest undo steps first. */
function bounded(past: readonly TuningSettings[], future: readonly TuningSettings[]): readonly TuningSettings[] {
  const over = past.length + future.length - MAX_HISTORY_SNAPSHOTS;
  return over > 0 ? past.slice(Math.min(over, past.length)) : past;
}

function withHistory(state: SessionState, history: EditHistory): SessionState {
  const { past, future, lastGroup } = history;
  const same = past === state.history.past && future === state.history.future && lastGroup === state.history.lastGroup;
  return same ? state : { ...state, history };
}

function closeGroup(history: EditHistory): EditHistory {
  return history.lastGroup === null ? history : { ...history, lastGroup: null };
}

/**
 * One edit: a step of its own unless it continues the open group. Edits are not compared with
 * the current settings: an edit that changes nothing still adds a step and empties the redo list.
 */
function recordEdit(state: SessionState, settings: TuningSettings, group: string | null): SessionState {
  const { history } = state;
  const joins = group !== null && group === history.lastGroup;
  const future: readonly TuningSettings[] = history.future.length === 0 ? history.future : [];
  const past = joins ? history.past : bounded([...history.past, state.settings], future);
  const keyChanged = settingsKey(settings) !== settingsKey(state.settings);
  return {
    ...state,
    settings,
    history: { past, future, lastGroup: group },
    exportState: keyChanged ? IDLE_EXPORT : state.exportState,
  };
}

function undo(state: SessionState): SessionState {
  const { past, future } = state.history;
  if (past.length === 0) return state;
  return {
    ...state,
    settings: past[past.length - 1]!,
    history: { past: past.slice(0, -1), future: [state.settings, ...future], lastGroup: null },
    exportState: IDLE_EXPORT,
  };
}

function redo(state: SessionState): SessionState {
  const { past, future } = state.history;
  if (future.length === 0) return state;
  return {
    ...state,
    settings: future[0]!,
    history: { past: [...past, state.settings], future: future.slice(1), lastGroup: null },
    exportState: IDLE_EXPORT,
  };
}

function foldAll(list: readonly TuningSettings[], fold: (settings: TuningSettings) => TuningSettings): readonly TuningSettings[] {
  let changed = false;
  const next = list.map((settings) => {
    const folded = fold(settings);
    if (folded !== settings) changed = true;
    return folded;
  });
  return changed ? next : list;
}

function folded(state: SessionState, analysisId: string, foldedAnalysis: PitchAnalysis): SessionState {
  const { analysis } = state;
  if (analysis.kind !== 'ready' || analysis.analysis.analysisId !== analysisId) return state;
  const fold = createOctaveFold(foldedAnalysis);
  const settings = fold(state.settings);
  const past = foldAll(state.history.past, fold);
  const future = foldAll(state.history.future, fold);
  const history =
    past === state.history.past && future === state.history.future ? state.history : { ...state.history, past, future };
  if (analysis.folded === foldedAnalysis && settings === state.settings && history === state.history) return state;
  return {
    ...state,
    analysis: analysis.folded === foldedAnalysis ? analysis : { ...analysis, folded: foldedAnalysis },
    settings,
    history,
  };
}

function sameCapabilities(a: ImplementedFeatures, b: ImplementedFeatures): boolean {
  return (
    a.import === b.import &&
    a.analysis === b.analysis &&
    a.tuning === b.tuning &&
    a.playback === b.playback &&
    a.export === b.export
  );
}

function withReview(state: SessionState, review: Partial<ReviewState>): SessionState {
  const next = { ...state.review, ...review };
  const same = (Object.keys(review) as (keyof ReviewState)[]).every((key) => next[key] === state.review[key]);
  return same ? state : { ...state, review: next };
}

export function sessionReducer(state: SessionState, action: SessionAction): SessionState {
  switch (action.type) {
    case 'session/restored':
      return action.session;
    case 'capabilities':
      return sameCapabilities(state.capabilities, action.implemented) ? state : { ...state, capabilities: action.implemented };
    case 'import/started':
      return { ...state, source: { kind: 'importing', fileName: action.fileName, retained: retainedAudio(state) } };
    case 'import/succeeded': {
      // A new vocal: only the capabilities and the global correction choices carry over.
      const settings: TuningSettings = { ...withoutNoteWork(state.settings), keyOverride: null, markers: [] };
      delete settings.chords;
      return { ...defaultSessionState(state.capabilities), source: { kind: 'ready', audio: action.audio }, settings };
    }
    case 'import/failed':
      return { ...state, source: { kind: 'error', error: action.error, retained: retainedAudio(state) } };
    case 'import/cancelled': {
      const audio = retainedAudio(state);
      return { ...state, source: audio === null ? { kind: 'empty' } : { kind: 'ready', audio } };
    }
    case 'analyse/started':
      return { ...state, analysis: { kind: 'busy' } };
    case 'analyse/succeeded':
      return {
        ...state,
        analysis: { kind: 'ready', analysis: action.analysis },
        settings: withoutNoteWork(state.settings),
        history: EMPTY_HISTORY,
        render: NO_RENDER,
        exportState: IDLE_EXPORT,
      };
    case 'analyse/failed':
      return { ...state, analysis: { kind: 'error', error: action.error } };
    case 'analyse/cancelled':
      return state.analysis.kind === 'none' ? state : { ...state, analysis: { kind: 'none' } };
    case 'analyse/folded':
      return folded(state, action.analysisId, action.folded);
    case 'edit':
      return recordEdit(state, action.settings, action.group ?? null);
    case 'edit/note': {
      const { override } = action;
      const overrides = state.settings.noteOverrides.filter((entry) => entry.noteId !== override.noteId);
      return recordEdit(state, { ...state.settings, noteOverrides: [...overrides, override] }, null);
    }
    case 'edit/note-clear': {
      const overrides = state.settings.noteOverrides.filter((entry) => entry.noteId !== action.noteId);
      return recordEdit(state, { ...state.settings, noteOverrides: overrides }, null);
    }
    case 'undo':
      return undo(state);
    case 'redo':
      return redo(state);
    case 'render/started':
      return withHistory(
        { ...state, render: { kind: 'busy', retained: retainedRender(state) }, exportState: IDLE_EXPORT },
        closeGroup(state.history),
      );
    case 'render/succeeded':
      return {
        ...state,
        render: { kind: 'done', render: action.render, settings: state.settings },
        exportState: IDLE_EXPORT,
        review: state.review.source === 'corrected' ? state.review : { ...state.review, source: 'corrected' },
      };
    case 'render/failed': {
      const kept = retainedRender(state);
      return {
        ...state,
        render: kept === null ? { kind: 'error', error: action.error } : { ...kept, issue: { kind: 'failed', message: action.error.message } },
      };
    }
    case 'render/cancelled': {
      const kept = retainedRender(state);
      return { ...state, render: kept === null ? { kind: 'cancelled' } : { ...kept, issue: { kind: 'cancelled' } } };
    }
    case 'export/started':
      return { ...state, exportState: action.phase === undefined ? { kind: 'busy' } : { kind: 'busy', phase: action.phase } };
    case 'export/succeeded':
      return { ...state, exportState: { kind: 'done', result: action.result } };
    case 'export/failed':
      return { ...state, exportState: { kind: 'error', error: action.error } };
    case 'review/source':
      return withReview(state, { source: action.source });
    case 'review/playing':
      return withReview(state, { playing: action.playing });
    case 'review/position':
      return withReview(state, { positionSeconds: action.positionSeconds });
    case 'review/loop':
      return withReview(state, { loop: action.loop });
    default:
      // Actions from elsewhere (or from a newer page) change nothing here.
      return state;
  }
}

