// What the components show of one vocal's session, derived from the state alone.
import { describeError, failureSentence, type AudioMetadata, type CorrectedAudio, type NoteOverride, type PitchAnalysis, type TuningSettings } from '../audio';
import { effectiveNotes } from '../noteEdits';
import { isRenderStale } from './settingsKey';
import { retainedAudio, retainedRender, type RenderIssue, type SessionState } from './state';

type WorkflowStage =
  | 'empty'
  | 'error'
  | 'importing'
  | 'imported'
  | 'analysing'
  | 'analysed'
  | 'tuning'
  | 'review'
  | 'exporting'
  | 'exported';

export type RecordingView =
  | { kind: 'empty' }
  | { kind: 'importing'; fileName: string | null; progress: null }
  | { kind: 'ready'; audio: AudioMetadata }
  | { kind: 'error'; title: string; detail: string; retained: AudioMetadata | null };

export type AnalysisView =
  | { kind: 'empty'; reason: 'no-recording' | 'not-run' }
  | { kind: 'busy'; progress: null }
  | { kind: 'ready'; audio: AudioMetadata; analysis: PitchAnalysis }
  | { kind: 'error'; title: string; detail: string };

export type RenderView =
  | { kind: 'none' }
  | { kind: 'rendering'; progress: null }
  | { kind: 'cancelled' }
  | { kind: 'error'; title: string; detail: string }
  | { kind: 'stale'; render: CorrectedAudio; reason: string; issue: RenderIssue | null }
  | { kind: 'current'; render: CorrectedAudio };

export type ExportView =
  | { kind: 'busy'; phase: string | null }
  | { kind: 'done'; outputPath: string }
  | { kind: 'error'; title: string; detail: string }
  | { kind: 'ready' }
  | { kind: 'unavailable'; reason: string };

type WorkflowStep = 'Import' | 'Analyse' | 'Tune' | 'Review' | 'Export';

/** The workflow's steps as a stepper shows them: the current one, those done, and their notes. */
interface Stepper {
  current: WorkflowStep;
  completed: readonly WorkflowStep[];
  details: Partial<Readonly<Record<WorkflowStep, string>>>;
}

export interface SessionView {
  stage: WorkflowStage;
  stepper: Stepper;
  recording: RecordingView;
  importEnabled: boolean;
  analysis: AnalysisView;
  analyseEnabled: boolean;
  editing: { enabled: boolean; overrides: readonly NoteOverride[]; canUndo: boolean; canRedo: boolean };
  settings: TuningSettings;
  tuningEnabled: boolean;
  render: RenderView;
  exportState: ExportView;
  /** Playing state, position and duration come from the playback engine, not from here. */
  transport: { enabled: boolean; hasCorrected: boolean; loop: boolean };
}

const STALE_RENDER_REASON = 'Settings or note decisions changed since this render.';
const EXPORT_STALE_REASON = 'Re-render before exporting.';
const EXPORT_UNAVAILABLE_REASON = 'Export is not available in this build yet.';
const EXPORT_NOTHING_REASON = 'No corrected recording to export yet.';
// A failed correction whose failure said nothing.
const NOT_CORRECTED = 'The correction could not be rendered.';

function renderIssueText(issue: RenderIssue): string {
  return issue.kind === 'failed'
    ? `Correction failed: ${failureSentence(issue.message, NOT_CORRECTED)} Playing the last successful correction.`
    : 'Correction cancelled. Playing the last successful correction.';
}

/** The vocal's problem line in the mixing and track views, or null. */
export function renderProblem(render: RenderView): string | null {
  if (render.kind === 'error') return `${render.title}: ${render.detail}`;
  if (render.kind === 'stale' && render.issue?.kind === 'failed') return render.issue.message;
  return null;
}

/** The analysis the user sees: folded when known, before splits and merges. */
export function shownAnalysis(state: SessionState): PitchAnalysis | null {
  return state.analysis.kind === 'ready' ? (state.analysis.folded ?? state.analysis.analysis) : null;
}

// One effective analysis per base analysis, held without keeping the analysis alive, reused while
// the settings carry the very same split and merge lists.
const effective = new WeakMap<PitchAnalysis, { splits: unknown; merges: unknown; analysis: PitchAnalysis }>();

/** The analysis as the user edits it: folded when known, notes after splits and merges. */
export function effectiveAnalysis(base: PitchAnalysis, settings: TuningSettings): PitchAnalysis {
  const { noteSplits: splits, noteMerges: merges } = settings;
  if ((splits === undefined || splits.length === 0) && (merges === undefined || merges.length === 0)) return base;
  const memo = effective.get(base);
  if (memo !== undefined && memo.splits === splits && memo.merges === merges) return memo.analysis;
  let analysis = base;
  try {
    analysis = { ...base, notes: effectiveNotes(base.notes, base.frames, splits, merges) };
  } catch {
    // Edits that no longer apply: the analysis is shown as detected; the render reports why.
  }
  effective.set(base, { splits, merges, analysis });
  return analysis;
}

function recordingView(state: SessionState): RecordingView {
  const { source } = state;
  switch (source.kind) {
    case 'empty':
      return { kind: 'empty' };
    case 'importing':
      return { kind: 'importing', fileName: source.fileName, progress: null };
    case 'ready':
      return { kind: 'ready', audio: source.audio };
    case 'error':
      return { kind: 'error', ...describeError(source.error), retained: source.retained };
  }
}

function analysisView(state: SessionState, audio: AudioMetadata | null): AnalysisView {
  if (audio === null) return { kind: 'empty', reason: 'no-recording' };
  const { analysis } = state;
  switch (analysis.kind) {
    case 'none':
      return { kind: 'empty', reason: 'not-run' };
    case 'busy':
      return { kind: 'busy', progress: null };
    case 'ready':
      return { kind: 'ready', audio, analysis: effectiveAnalysis(analysis.folded ?? analysis.analysis, state.settings) };
    case 'error':
      return { kind: 'error', ...describeError(analysis.error) };
  }
}

function renderView(state: SessionState): RenderView {
  const { render } = state;
  switch (render.kind) {
    case 'none':
      return { kind: 'none' };
    case 'busy':
      return { kind: 'rendering', progress: null };
    case 'cancelled':
      return { kind: 'cancelled' };
    case 'error':
      return { kind: 'error', ...describeError(render.error) };
    case 'done': {
      const issue = render.issue ?? null;
      if (issue === null && !isRenderStale(state)) return { kind: 'current', render: render.render };
      const reason = issue === null ? STALE_RENDER_REASON : renderIssueText(issue);
      return { kind: 'stale', render: render.render, reason, issue };
    }
  }
}

function exportView(state: SessionState, render: RenderView): ExportView {
  const exportState = state.exportState;
  switch (exportState.kind) {
    case 'busy':
      return { kind: 'busy', phase: exportState.phase ?? null };
    case 'done':
      return { kind: 'done', outputPath: exportState.result.outputPath };
    case 'error':
      return { kind: 'error', ...describeError(exportState.error) };
    case 'idle':
      if (render.kind === 'stale') return { kind: 'unavailable', reason: EXPORT_STALE_REASON };
      if (render.kind === 'current') {
        return state.capabilities.export ? { kind: 'ready' } : { kind: 'unavailable', reason: EXPORT_UNAVAILABLE_REASON };
      }
      return { kind: 'unavailable', reason: EXPORT_NOTHING_REASON };
  }
}

function workflowStage(state: SessionState, render: RenderView): WorkflowStage {
  const { source, analysis, exportState } = state;
  if (source.kind === 'importing') return 'importing';
  if (source.kind === 'ready' && analysis.kind === 'busy') return 'analysing';
  if (source.kind === 'ready' && analysis.kind === 'ready') {
    if (exportState.kind === 'busy') return 'exporting';
    if (exportState.kind === 'done') return 'exported';
    if (render.kind === 'rendering') return 'tuning';
    if (render.kind === 'current') return 'review';
    if (render.kind === 'stale') return 'tuning';
    return 'analysed';
  }
  if (source.kind === 'ready') return 'imported';
  return source.kind;
}

const STEPS: readonly WorkflowStep[] = ['Import', 'Analyse', 'Tune', 'Review', 'Export'];
const upTo = (step: WorkflowStep) => STEPS.slice(0, STEPS.indexOf(step));

function stepper(stage: WorkflowStage, state: SessionState): Stepper {
  switch (stage) {
    case 'importing':
      return { current: 'Import', completed: [], details: { Import: 'Reading file…' } };
    case 'analysing':
      return { current: 'Analyse', completed: upTo('Analyse'), details: { Analyse: 'Listening…' } };
    case 'exporting': {
      const phase = state.exportState.kind === 'busy' ? state.exportState.phase : undefined;
      return { current: 'Export', completed: upTo('Export'), details: { Export: phase ?? 'Exporting…' } };
    }
    case 'exported':
      return { current: 'Export', completed: STEPS, details: { Export: 'Saved' } };
    case 'review':
      return { current: 'Review', completed: upTo('Review'), details: {} };
    case 'tuning':
      return {
        current: 'Tune',
        completed: upTo('Tune'),
        details: { Tune: state.render.kind === 'busy' ? 'Rendering…' : 'Re-render needed' },
      };
    case 'analysed':
      return { current: 'Tune', completed: upTo('Tune'), details: {} };
    case 'imported':
      return { current: 'Analyse', completed: upTo('Analyse'), details: {} };
    default:
      return { current: 'Import', completed: [], details: {} };
  }
}

export function sessionView(state: SessionState): SessionView {
  const audio = retainedAudio(state);
  const { capabilities, source, history } = state;
  const busy =
    source.kind === 'importing' ||
    state.analysis.kind === 'busy' ||
    state.render.kind === 'busy' ||
    state.exportState.kind === 'busy';
  const analysis = analysisView(state, audio);
  const render = renderView(state);
  const analysisReady = analysis.kind === 'ready';
  const stage = workflowStage(state, render);
  return {
    stage,
    stepper: stepper(stage, state),
    recording: recordingView(state),
    importEnabled: capabilities.import && !busy,
    analysis,
    analyseEnabled:
      capabilities.analysis && audio !== null && !busy && (state.analysis.kind === 'none' || state.analysis.kind === 'error'),
    editing: {
      enabled: analysisReady && !busy,
      overrides: state.settings.noteOverrides,
      canUndo: !busy && history.past.length > 0,
      canRedo: !busy && history.future.length > 0,
    },
    settings: state.settings,
    tuningEnabled: capabilities.tuning && analysisReady && !busy,
    render,
    exportState: exportView(state, render),
    transport: {
      enabled:
        capabilities.playback &&
        audio !== null &&
        source.kind !== 'importing' &&
        state.analysis.kind !== 'busy' &&
        state.exportState.kind !== 'busy',
      hasCorrected: retainedRender(state) !== null,
      loop: state.review.loop !== null,
    },
  };
}
