// One vocal's note editor, the same for the lead and every singer: the piano roll, the notes
// table beside it and the volume lane under it, wired to the vocal's edit workflows. The caller
// adds what only its vocal has (the lead's song lanes and overview, a singer's own timeline).
import { useCallback, useEffect, useMemo, useState } from 'react';
import { initialLeadNotes, type LeadNotes } from '../domain/leadNotes';
import { patched } from '../domain/patch';
import type { MusicalKey, NoteGain, NoteLevel, NoteOverride, SungNote } from '../domain/audio';
import { noteNumbers } from '../domain/noteEdits';
import { effectiveAnalysis, retainedAudio, retainedRender, sessionView, shownAnalysis, type SessionState } from '../domain/session';
import type { DesktopServiceApi } from '../shell';
import { NotesPanel } from './NotesPanel';
import { NoteVolumeLane } from './NoteVolumeLane';
import { useKept, useSteadyHandlers } from '../ui';
import {
  PianoRoll,
  type PianoRollEdit,
  type PianoRollHarmony,
  type PianoRollTransport,
  type PianoRollView,
} from './roll/PianoRoll';
import type { TimeView } from './roll/view';
import { noteLevelsFollower } from './leadNotes';
import { rollEdits, rollSettings, type EditFrame } from './workflows';

const NO_NOTES: readonly SungNote[] = [];
const NO_NUMBERS: ReadonlyMap<string, number> = new Map();

/** The source levels of a vocal's notes and the notes chosen, kept while its editor is hidden. */
export interface VocalNotes {
  levels: readonly NoteLevel[];
  levelsError: string | null;
  selectedIds: readonly string[];
  select(ids: readonly string[]): void;
}

/**
 * Measures the source level of every note of `session` through `service` (none without it), again
 * whenever the analysis or its note structure changes, and holds the note selection.
 */
export function useVocalNotes(service: Pick<DesktopServiceApi, 'noteLevels'> | null, session: SessionState, read: () => SessionState): VocalNotes {
  const [notes, setNotes] = useState<LeadNotes>(initialLeadNotes);
  // The service is fixed for the page's life.
  const [levels] = useState(() => noteLevelsFollower(service, (patch) => setNotes((now) => patched(now, patch))));
  useEffect(() => levels.step(session, read()));
  useEffect(() => levels.stop, [levels]);
  return useMemo(() => ({ ...notes, select: (selectedIds) => setNotes((now) => patched(now, { selectedIds })) }), [notes]);
}

/** What only the caller's vocal shows on its roll; the editor fills in the rest from the vocal. */
type VocalRollView = Pick<
  PianoRollView,
  'beatGrid' | 'barOffsetBeats' | 'savedView' | 'compact' | 'vocalWaveform' | 'trackOverview' | 'songLanes' | 'onViewChange'
>;

/** The caller's part of the roll's edits: the vocal's own commands and what only it has. */
type VocalRollEdit = Pick<
  PianoRollEdit,
  'previewOnDrag' | 'onPreviewOnDrag' | 'onAnalyse' | 'onCancel' | 'onUndo' | 'onRedo' | 'markers' | 'onMarkers'
>;

export interface VocalEditorProps {
  session: SessionState;
  /** The vocal's edit workflows. */
  frame: EditFrame;
  notes: VocalNotes;
  /** Whether a failed measurement is said; a singer's roll stays quiet about it. */
  showLevelsError: boolean;
  /**
   * The dragged note volumes, heard live while a lane handle moves; null for a vocal whose volume
   * edits are heard once its correction is applied, as every other edit of it is.
   */
  onVolumePreview: ((gains: NoteGain[] | null) => void) | null;
  /** The element the notes table is drawn into, or null while it is closed. */
  notePanel: HTMLElement | null;
  /**
   * The roll's groups as only this vocal has them. Each is kept while its fields stay the same, so
   * the caller passes drawing functions and value objects that keep their identity (handlers may be
   * made anew on every render).
   */
  view: VocalRollView;
  edit: VocalRollEdit;
  harmony?: PianoRollHarmony;
  transport: PianoRollTransport;
  /** Rebuilds the roll when it changes (a new analysis, a reopened session). */
  rollKey: string;
  /** The key the roll shows; left out, the vocal's own key, else its first detected one. */
  musicalKey?: MusicalKey | null;
}

/**
 * The roll's four groups built so that each keeps its identity while its parts stay: a transport
 * or meter tick then leaves the view, edit and harmony groups as they were.
 */
function useRollGroups(props: VocalEditorProps) {
  const { session, frame, notes, showLevelsError, onVolumePreview, notePanel } = props;
  const view = useMemo(() => sessionView(session), [session]);
  const analysis = shownAnalysis(session);
  const { levels, levelsError, selectedIds, select } = notes;
  const shown = useMemo(() => (analysis === null ? null : effectiveAnalysis(analysis, session.settings)), [analysis, session.settings]);
  const numbers = useMemo(() => (analysis === null ? NO_NUMBERS : noteNumbers(analysis.notes)), [analysis]);
  const shownError = showLevelsError ? levelsError : null;
  const render = retainedRender(session);

  const previewGains = onVolumePreview ?? heardAfterApply;
  const { onOriginalPitch: _originalPitch, onVolumePreview: _volumePreview, ...workflows } = rollEdits(frame, previewGains);
  const { onSelectionEdit } = workflows;
  const handlers = useSteadyHandlers({
    ...workflows,
    onOverride: (override: NoteOverride) => onSelectionEdit({ kind: 'pitch', overrides: [override] }),
    onTiming: (noteId: string, offsetSeconds: number) => onSelectionEdit({ kind: 'timing', timing: [{ noteId, offsetSeconds }] }),
    onClearOverride: (noteId: string) => onSelectionEdit({ kind: 'automaticPitch', ids: [noteId] }),
    onSelect: (noteId: string) => select([noteId]),
    onVolumeCommit: (gains: NoteGain[]) => onSelectionEdit({ kind: 'volumeBatch', gains }),
    onVolumePreview: previewGains,
  });
  const { onSelect, onVolumeCommit, onVolumePreview: previewVolume, ...rollHandlers } = handlers;
  const { onPreviewOnDrag, onAnalyse, onCancel, onUndo, onRedo, onMarkers, ...ownEdit } = props.edit;
  const commands = useSteadyHandlers({ onPreviewOnDrag, onAnalyse, onCancel, onUndo, onRedo, onMarkers });
  const { onViewChange, ...ownView } = props.view;
  const viewHandlers = useSteadyHandlers({ onViewChange });
  const { onHarmonyChordNotes, onHarmonyHoldNotes, ...marks } = props.harmony ?? {};
  const harmonyHandlers = useSteadyHandlers({ onHarmonyChordNotes, onHarmonyHoldNotes });
  const { onSeek, onLoopRange, currentPosition, ...place } = props.transport;
  const transportHandlers = useSteadyHandlers({ onSeek, onLoopRange, currentPosition });

  const notesContent = useMemo(
    () => (
      <NotesPanel
        notes={shown?.notes ?? null}
        numbers={numbers}
        resetKey={analysis?.analysisId ?? null}
        editing={view.editing}
        selectedIds={selectedIds}
        gains={session.settings.noteGain}
        levels={levels}
        levelsError={shownError}
        onSelect={onSelect}
        onEdit={rollHandlers.onSelectionEdit}
        onOverride={rollHandlers.onOverride}
        onClearOverride={rollHandlers.onClearOverride}
      />
    ),
    // The handlers keep their identity for the editor's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shown, numbers, analysis, view.editing, selectedIds, session.settings.noteGain, levels, shownError],
  );
  // Kept apart from the roll's lane callback, so a pan (the roll calling it with a new view) leaves
  // every other input the same and the memoised lane draws only what moved.
  const laneProps = useKept({
    notes: shown?.notes ?? NO_NOTES,
    gains: session.settings.noteGain,
    levels,
    levelsError: shownError,
    enabled: view.editing.enabled,
    selectedIds,
    onSelect,
    onPreview: previewVolume,
    onCommit: onVolumeCommit,
  });
  const lane = useCallback((time: TimeView) => <NoteVolumeLane {...laneProps} start={time.start} span={time.span} />, [laneProps]);

  const rollView = useKept<PianoRollView>({
    analysis: view.analysis,
    render: view.render,
    renderedSettings: render?.settings ?? null,
    audioDuration: retainedAudio(session)?.durationSeconds ?? null,
    musicalKey: props.musicalKey !== undefined ? props.musicalKey : (session.settings.keyOverride ?? shown?.keyCandidates[0]?.key ?? null),
    noteLevels: levels,
    noteLevelsError: shownError,
    noteNumbers: analysis === null ? undefined : numbers,
    notePanel,
    ...ownView,
    ...viewHandlers,
  });
  const edit = useKept<PianoRollEdit>({
    editing: view.editing,
    ...rollSettings(session.settings),
    ...ownEdit,
    ...commands,
    ...rollHandlers,
    onSelectionChange: select,
    notesContent,
    lane,
  });
  const harmony = useKept<PianoRollHarmony>({ ...marks, ...harmonyHandlers });
  const transport = useKept<PianoRollTransport>({ ...place, ...transportHandlers });
  return { view: rollView, edit, harmony: props.harmony === undefined ? undefined : harmony, transport };
}

// A dragged volume of such a vocal goes nowhere until the drag is committed as a note edit.
function heardAfterApply(): void {}

export function VocalEditor(props: VocalEditorProps) {
  const groups = useRollGroups(props);
  return <PianoRoll key={props.rollKey} {...groups} />;
}
