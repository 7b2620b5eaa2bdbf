// One vocal's note editor, the same for the lead and every singer: the piano roll, the notes
// table beside it and the volume lane under it, wired to the vocal's edit workflows. The caller
// adds what only its vocal has (the lead's song lanes and overview, a singer's own timeline).
import { useEffect, useState } from 'react';
import type { NoteGain, NoteLevel, NoteOverride, SungNote } from '../domain/audio';
import { noteNumbers } from '../domain/noteEdits';
import { effectiveAnalysis, retainedAudio, retainedRender, sessionView, type SessionState } from '../domain/session';
import type { DesktopServiceApi } from '../shell';
import { NotesPanel } from './NotesPanel';
import { NoteVolumeLane } from './NoteVolumeLane';
import { PianoRoll, type PianoRollProps } from './roll/PianoRoll';
import { loadNoteLevels, rollEdits, rollSettings, shownAnalysis, type EditFrame } from './workflows';

const NO_NOTES: readonly SungNote[] = [];
const NO_LEVELS: NoteLevel[] = [];

/** The roll's inputs the editor fills in from the vocal itself. */
type OwnRollProps =
  | 'view'
  | 'render'
  | 'renderedSettings'
  | 'audioDuration'
  | 'musicalKey'
  | 'editing'
  | 'noteLevels'
  | 'noteLevelsError'
  | 'noteNumbers'
  | 'notePanel'
  | 'onOverride'
  | 'onTiming'
  | 'onSelectionChange'
  | 'notesContent'
  | 'lane';

/** The source levels of a vocal's notes and the notes chosen, kept while its editor is hidden. */
export interface VocalNotes {
  levels: NoteLevel[];
  levelsError: string | null;
  selectedIds: readonly string[];
  select(ids: readonly string[]): void;
}

/**
 * Measures the source level of every note of `session` through `service` (none without it), again
 * whenever the analysis or its note structure changes, and holds the note selection.
 */
export function useVocalNotes(service: Pick<DesktopServiceApi, 'noteLevels'> | null, session: SessionState, read: () => SessionState): VocalNotes {
  const analysis = shownAnalysis(session);
  const [levels, setLevels] = useState<NoteLevel[]>(NO_LEVELS);
  const [levelsError, setLevelsError] = useState<string | null>(null);
  const [selectedIds, select] = useState<readonly string[]>([]);
  // Source levels follow the shown analysis and its note structure, never the other settings.
  const { noteSplits, noteMerges } = session.settings;
  const measured = service !== null;
  useEffect(() => {
    setLevels(NO_LEVELS);
    setLevelsError(null);
    if (analysis === null || service === null) return;
    return loadNoteLevels(service, analysis.analysisId, read().settings, (list, error) => {
      setLevels(list);
      setLevelsError(error);
    });
    // The state is read as it is now; the service is fixed for the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [analysis, noteSplits, noteMerges, measured]);
  useEffect(() => select([]), [analysis]);
  return { levels, levelsError, selectedIds, select };
}

export interface VocalEditorProps {
  session: SessionState;
  /** The vocal's edit workflows. */
  frame: EditFrame;
  notes: VocalNotes;
  /** Whether a failed measurement is said; a singer's roll stays quiet about it. */
  showLevelsError: boolean;
  /** The dragged note volumes while a lane handle moves; without it the vocal has no volume lane. */
  onVolumePreview: ((gains: NoteGain[] | null) => void) | null;
  /** The element the notes table is drawn into, or null while it is closed. */
  notePanel: HTMLElement | null;
  /** What only this vocal's roll has. */
  roll: Omit<PianoRollProps, OwnRollProps | keyof ReturnType<typeof rollSettings>>;
  /** Rebuilds the roll when it changes (a new analysis, a reopened session). */
  rollKey: string;
}

export function VocalEditor({ session, frame, notes, showLevelsError, onVolumePreview, notePanel, roll, rollKey }: VocalEditorProps) {
  const view = sessionView(session);
  const analysis = shownAnalysis(session);
  const { levels, levelsError, selectedIds, select: setSelectedIds } = notes;

  const shown = analysis === null ? null : effectiveAnalysis(analysis, session.settings);
  const numbers = analysis === null ? new Map<string, number>() : noteNumbers(analysis.notes);
  const { onOriginalPitch: _originalPitch, ...edits } = rollEdits(frame, onVolumePreview ?? (() => {}));
  const selectionEdit = edits.onSelectionEdit;
  const setOverride = (override: NoteOverride) => selectionEdit({ kind: 'pitch', overrides: [override] });
  const shownError = showLevelsError ? levelsError : null;
  const render = retainedRender(session);

  // Built here, not inside the roll's lane callback, so a pan (the roll calling it with a new
  // view) leaves every other input the same and the memoised lane draws only what moved.
  const laneProps =
    onVolumePreview === null
      ? null
      : {
          notes: shown?.notes ?? NO_NOTES,
          gains: session.settings.noteGain,
          levels,
          levelsError: shownError,
          enabled: view.editing.enabled,
          selectedIds,
          onSelect: (noteId: string) => setSelectedIds([noteId]),
          onPreview: onVolumePreview,
          onCommit: (gains: NoteGain[]) => selectionEdit({ kind: 'volumeBatch', gains }),
        };

  return (
    <PianoRoll
      key={rollKey}
      view={view.analysis}
      render={view.render}
      renderedSettings={render?.settings ?? null}
      audioDuration={retainedAudio(session)?.durationSeconds ?? null}
      musicalKey={session.settings.keyOverride ?? shown?.keyCandidates[0]?.key ?? null}
      editing={view.editing}
      {...rollSettings(session.settings)}
      noteLevels={levels}
      noteLevelsError={shownError}
      noteNumbers={analysis === null ? undefined : numbers}
      notePanel={notePanel}
      onOverride={setOverride}
      onTiming={(noteId, offsetSeconds) => selectionEdit({ kind: 'timing', timing: [{ noteId, offsetSeconds }] })}
      {...edits}
      onSelectionChange={setSelectedIds}
      notesContent={
        <NotesPanel
          notes={shown?.notes ?? null}
          numbers={numbers}
          resetKey={analysis?.analysisId ?? null}
          editing={view.editing}
          selectedIds={selectedIds}
          gains={session.settings.noteGain}
          levels={levels}
          levelsError={shownError}
          onSelect={(noteId) => setSelectedIds([noteId])}
          onEdit={selectionEdit}
          onOverride={setOverride}
          onClearOverride={(noteId) => selectionEdit({ kind: 'automaticPitch', ids: [noteId] })}
        />
      }
      lane={laneProps === null ? undefined : (time) => <NoteVolumeLane {...laneProps} start={time.start} span={time.span} />}
      {...roll}
    />
  );
}
