// What the roll is given, in four groups that change at different rates: the view of its vocal,
// the note edits, the harmony marking and the transport. A host that keeps each group's object
// while its parts stay the same spares the roll a redraw.
import type { ReactNode } from 'react';
import type {
  MusicalKey,
  NoteAttack,
  NoteCorrection,
  NoteGain,
  NoteLevel,
  NoteLength,
  NoteOverride,
  NoteTiming,
  NoteVibrato,
  SongMarker,
  TuningSettings,
} from '../../domain/audio';
import type { ShortBar, SongMeter } from '../../domain/barGrid';
import type { HarmonyMarking } from '../../domain/harmony';
import type { NoteEditOperation } from '../../domain/noteEdits';
import type { AnalysisView, LoopRange, RenderView } from '../../domain/session';
import type { DragResult } from '../workflows';
import type { Peak, PitchView, RulerMode, TimeView } from './view';

/** The roll's part of the session's page state. */
export interface PianoSavedView {
  time: TimeView | null;
  pitch: PitchView | null;
  original: boolean;
  corrected: boolean;
  ruler: RulerMode;
  meter: SongMeter;
  shortBars: ShortBar[];
  barOffsetBeats: number;
}

/** The roll's view window over the whole song, for an overview drawn in place of its strip. */
export interface OverviewWindow {
  duration: number;
  start: number;
  span: number;
  position: number;
  playing: boolean;
  currentPosition?: () => number;
  loop: LoopRange | null;
  enabled: boolean;
  seek: (seconds: number) => void;
  pan: (start: number) => void;
}

/** What the roll shows of its vocal and around it; changes with a new analysis, render or layout. */
export interface PianoRollView {
  analysis: AnalysisView;
  render: RenderView;
  renderedSettings?: TuningSettings | null;
  audioDuration?: number | null;
  musicalKey?: MusicalKey | null;
  noteNumbers?: ReadonlyMap<string, number>;
  noteLevels?: readonly NoteLevel[];
  noteLevelsError?: string | null;
  beatGrid?: { bpm: number; phaseSeconds: number } | null;
  barOffsetBeats?: number;
  savedView?: PianoSavedView | null;
  compact?: boolean;
  /** Where the note inspector goes in compact form, or the notes panel in full form. */
  notePanel?: HTMLElement | null;
  vocalWaveform?: readonly Peak[];
  /** Drawn in place of the waveform strip, with the roll's view window. */
  trackOverview?: (window: OverviewWindow) => ReactNode;
  /** The song's lanes over the shown span; `toolbarHost` takes their tools into the roll's toolbar. */
  songLanes?: (view: TimeView, toolbarHost: HTMLElement | null) => ReactNode;
  onViewChange?: (view: PianoSavedView) => void;
}

/** The vocal's note decisions and the ways the roll changes them; changes with each edit. */
export interface PianoRollEdit {
  editing: { enabled: boolean; overrides: readonly NoteOverride[]; canUndo: boolean; canRedo: boolean };
  correctionAmount?: number;
  noteCorrection?: readonly NoteCorrection[];
  noteTiming?: readonly NoteTiming[];
  noteLengths?: readonly NoteLength[];
  noteAttacks?: readonly NoteAttack[];
  noteVibrato?: readonly NoteVibrato[];
  noteGain?: readonly NoteGain[];
  /** The song markers: flags on the ruler and lines across the pitch lanes. */
  markers?: readonly SongMarker[];
  onMarkers?: (markers: SongMarker[]) => void;
  /** The notes panel the roll draws into `notePanel` in full form. */
  notesContent?: ReactNode;
  /** The note volume lane for the shown time span, drawn under the roll while an analysis is shown. */
  lane?: (view: TimeView) => ReactNode;
  previewOnDrag?: boolean;
  onPreviewOnDrag?: (on: boolean) => void;
  onAnalyse?: () => void;
  onCancel?: () => void;
  onOverride?: (override: NoteOverride) => void;
  onClearOverride?: (noteId: string) => void;
  onTiming?: (noteId: string, offsetSeconds: number) => void;
  onUndo?: () => void;
  onRedo?: () => void;
  onSplit?: (noteId: string, atSeconds: number) => boolean;
  onMerge?: (noteId: string) => boolean;
  onSelectionEdit?: (operation: NoteEditOperation) => void;
  onDragCommit?: (drag: DragResult) => void;
  onDragStart?: () => void;
  /** Told the selected note ids whenever they change, so the frame's panels can follow. */
  onSelectionChange?: (ids: readonly string[]) => void;
}

/** Lead notes marked for the harmony voices; absent on a roll that offers no marking. */
export type PianoRollHarmony = Partial<HarmonyMarking>;

/** Where playback stands; changes while the song plays, seeks or loops. */
export interface PianoRollTransport {
  positionSeconds: number;
  playing: boolean;
  /**
   * What plays is a note audition: the edited notes heard where they lie, so the view stays with
   * them rather than following the playhead.
   */
  auditioning?: boolean;
  currentPosition?: () => number;
  loopRange: LoopRange | null;
  onSeek?: (seconds: number) => void;
  onLoopRange?: (range: LoopRange | null) => void;
}

export interface PianoRollProps {
  view: PianoRollView;
  edit: PianoRollEdit;
  harmony?: PianoRollHarmony;
  transport: PianoRollTransport;
}
