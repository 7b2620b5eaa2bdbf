// One vocal's session on the page: its recording, analysis, settings with undo, render, export
// and listening choices. Records are never changed in place; an update returns a new record that
// shares every part it did not change, so callers may compare parts by identity.
import type {
  AppError,
  AudioMetadata,
  CorrectedAudio,
  ExportResult,
  ImplementedFeatures,
  PitchAnalysis,
  TuningSettings,
} from '../audio';

type SourceState =
  | { readonly kind: 'empty' }
  | { readonly kind: 'importing'; readonly fileName: string | null; readonly retained: AudioMetadata | null }
  | { readonly kind: 'ready'; readonly audio: AudioMetadata }
  | { readonly kind: 'error'; readonly error: AppError; readonly retained: AudioMetadata | null };

type AnalysisState =
  | { readonly kind: 'none' }
  | { readonly kind: 'busy' }
  | { readonly kind: 'ready'; readonly analysis: PitchAnalysis; readonly folded?: PitchAnalysis }
  | { readonly kind: 'error'; readonly error: AppError };

/** A later render of the same vocal that did not complete; the render itself stays playable. */
export type RenderIssue = { readonly kind: 'failed'; readonly message: string } | { readonly kind: 'cancelled' };

interface DoneRender {
  readonly kind: 'done';
  readonly render: CorrectedAudio;
  /** The settings record the render was made for. */
  readonly settings: TuningSettings;
  readonly issue?: RenderIssue;
}

type RenderState =
  | { readonly kind: 'none' }
  | { readonly kind: 'busy'; readonly retained: DoneRender | null }
  | DoneRender
  | { readonly kind: 'error'; readonly error: AppError }
  | { readonly kind: 'cancelled' };

type ExportState =
  | { readonly kind: 'idle' }
  | { readonly kind: 'busy'; readonly phase?: string }
  | { readonly kind: 'done'; readonly result: ExportResult }
  | { readonly kind: 'error'; readonly error: AppError };

export interface LoopRange {
  readonly startSeconds: number;
  readonly endSeconds: number;
}

export interface ReviewState {
  readonly source: 'original' | 'corrected';
  /** Told by the playback engine (review/playing, review/position) for the session file. */
  readonly playing: boolean;
  readonly positionSeconds: number;
  readonly loop: LoopRange | null;
}

export interface EditHistory {
  /** Oldest first; the last one is what one undo returns to. */
  readonly past: readonly TuningSettings[];
  /** The next redo first. */
  readonly future: readonly TuningSettings[];
  /** The group of the most recent edit, or null when the next grouped edit starts a new step. */
  readonly lastGroup: string | null;
}

export interface SessionState {
  readonly capabilities: ImplementedFeatures;
  readonly source: SourceState;
  readonly analysis: AnalysisState;
  readonly settings: TuningSettings;
  readonly history: EditHistory;
  readonly render: RenderState;
  readonly exportState: ExportState;
  readonly review: ReviewState;
}

/**
 * The session reader refuses a stored history longer than this (past and future together), so
 * the store never keeps more: every session it saves can be opened again.
 */
/** The id of the song's first vocal; singer ids start with "singer-", so none is this. */
export const LEAD_VOCAL = 'lead';

export const MAX_HISTORY_SNAPSHOTS = 10_000;

export const NO_CAPABILITIES: ImplementedFeatures = Object.freeze({
  import: false,
  analysis: false,
  tuning: false,
  playback: false,
  export: false,
});

export function defaultSettings(): TuningSettings {
  return {
    profile: 'natural',
    preserveFormants: true,
    preserveVibrato: true,
    vibratoAmount: 1,
    vibrato: { reduction: 0, limitCents: null },
    keyOverride: null,
    correctionAmount: 0.5,
    correctionSpeedMs: 100,
    noteOverrides: [],
  };
}

export const EMPTY_HISTORY: EditHistory = Object.freeze({ past: [], future: [], lastGroup: null });
export const IDLE_EXPORT: ExportState = Object.freeze({ kind: 'idle' });
export const NO_RENDER: RenderState = Object.freeze({ kind: 'none' });
const NO_ANALYSIS: AnalysisState = Object.freeze({ kind: 'none' });
export const DEFAULT_REVIEW: ReviewState = Object.freeze({
  source: 'original',
  playing: false,
  positionSeconds: 0,
  loop: null,
});

/** A new vocal; the phone page passes all capabilities on, the desktop page none until asked. */
export function defaultSessionState(capabilities: ImplementedFeatures = NO_CAPABILITIES): SessionState {
  return {
    capabilities,
    source: { kind: 'empty' },
    analysis: NO_ANALYSIS,
    settings: defaultSettings(),
    history: EMPTY_HISTORY,
    render: NO_RENDER,
    exportState: IDLE_EXPORT,
    review: DEFAULT_REVIEW,
  };
}

/** The recording that stays playable: a ready one, or the one kept while importing or after a failed import. */
export function retainedAudio(state: SessionState): AudioMetadata | null {
  switch (state.source.kind) {
    case 'ready':
      return state.source.audio;
    case 'importing':
    case 'error':
      return state.source.retained;
    default:
      return null;
  }
}

/** The render that stays playable: a done one, or the one kept while a new render runs. */
export function retainedRender(state: SessionState): DoneRender | null {
  if (state.render.kind === 'done') return state.render;
  if (state.render.kind === 'busy') return state.render.retained;
  return null;
}
