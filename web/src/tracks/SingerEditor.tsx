// The piano roll for one singer, shown in place of the lead's editor while that singer is chosen
// for editing. The roll sees the singer's own time: the song position less the singer's offset,
// and a seek in the roll lands at that time plus the offset on the song.
import { useEffect, useRef, useState } from 'react';
import { NotesPanel } from '../correction/NotesPanel';
import { PianoRoll, type PianoSavedView } from '../correction/roll/PianoRoll';
import type { Peak } from '../correction/roll/view';
import { loadNoteLevels, rollEdits, rollSettings, shownAnalysis, type EditFrame, type EditService } from '../correction/workflows';
import type { NoteLevel, NoteOverride } from '../domain/audio';
import { noteNumbers } from '../domain/noteEdits';
import { effectiveAnalysis, retainedAudio, retainedRender, sessionView, stableJson, type SessionAction, type SessionState } from '../domain/session';
import { Alert, SelectField } from '../ui';
import { SingerTuning, type SingerCallbacks } from './SingerPanel';
import { ROLL_DEFAULTS } from './sessionWorkflows';
import type { VocalTrack } from './vocalTracks';

export const SINGER_TIMING_REFUSAL = 'There is not enough room between neighbouring notes for that move.';
export const SINGER_STALE_NOTE = 'Apply correction to hear this singer’s latest edits. Other singers keep their own tuning.';

export interface SingerEditorProps {
  track: VocalTrack;
  disabled: boolean;
  /** The singer's waveform columns on its own timeline. */
  peaks: readonly Peak[];
  callbacks: SingerCallbacks;
  /** The singer's state as it is now, for the steps of an edit that run after a wait. */
  read: () => SessionState | null;
  dispatch: (action: SessionAction) => void;
  service: EditService;
  busyRef: { current: boolean };
  /** Without the desktop service no source levels are measured. */
  measureLevels: boolean;
  position: number;
  playing: boolean;
  currentPosition?: () => number;
  onSeek?: (songSeconds: number) => void;
  pause: () => void;
  onUndo: () => void;
  onRedo: () => void;
  setStatus: (text: string) => void;
}

const NO_LEVELS: NoteLevel[] = [];
// Singer ids start with "singer-", so this never names one.
const LEAD_CHOICE = 'lead';

export function SingerEditor(props: SingerEditorProps) {
  const { track, disabled, callbacks, read, dispatch, service, busyRef, measureLevels, pause, setStatus } = props;
  const session = track.session;
  const view = sessionView(session);
  const analysis = shownAnalysis(session);
  const render = retainedRender(session);
  const offset = track.offsetSeconds;
  const [notice, setNotice] = useState<string | null>(null);
  const [levels, setLevels] = useState<NoteLevel[]>(NO_LEVELS);
  const [selectedIds, setSelectedIds] = useState<readonly string[]>([]);
  const [notePanel, setNotePanel] = useState<HTMLElement | null>(null);
  const generation = useRef(0);

  const frame: EditFrame = {
    service,
    busyRef,
    generation,
    getState: () => read() ?? session,
    dispatch,
    setNotice,
    setStatus,
    setInert: () => {},
    playback: { isPlaying: () => props.playing, pause, auditioning: () => false },
    // Singers are never auditioned note by note.
    previews: { preview: () => {}, cancel: () => {} },
    scheduler: { attemptedKey: () => {} },
    applyKey: () => '',
    timingRefusal: SINGER_TIMING_REFUSAL,
  };
  const { onOriginalPitch: _originalPitch, ...edits } = rollEdits(frame, () => {});
  const selectionEdit = edits.onSelectionEdit;
  const setOverride = (override: NoteOverride) => selectionEdit({ kind: 'pitch', overrides: [override] });

  // Source levels follow the analysis and its note structure, never the other settings.
  const { noteSplits, noteMerges } = session.settings;
  useEffect(() => {
    setLevels(NO_LEVELS);
    if (analysis === null || !measureLevels) return;
    // A failure leaves the levels empty; volume editing stays available without them.
    return loadNoteLevels(service, analysis.analysisId, session.settings, (list) => setLevels(list));
  }, [analysis, noteSplits, noteMerges, measureLevels]);
  useEffect(() => setSelectedIds([]), [analysis]);

  const shown = analysis === null ? null : effectiveAnalysis(analysis, session.settings);
  const numbers = analysis === null ? new Map<string, number>() : noteNumbers(analysis.notes);
  const savedFull = { ...ROLL_DEFAULTS, ...track.piano };
  const local = (seconds: number) => Math.max(0, seconds - offset);
  const currentPosition = props.currentPosition;

  return (
    <section className="singer-editor" aria-label={`Editing ${track.name}`}>
      <header className="singer-editor-head">
        <h2>{`Editing ${track.name}`}</h2>
        <SingerTuning track={track} disabled={disabled} callbacks={callbacks} />
      </header>
      {view.render.kind !== 'current' && analysis !== null ? <p className="faint singer-editor-note">{SINGER_STALE_NOTE}</p> : null}
      {notice === null ? null : (
        <Alert tone="danger" title="Vocal edit">
          {notice}
        </Alert>
      )}
      <div className="roll-with-notes" data-notes="open">
        <PianoRoll
          key={analysis?.analysisId ?? 'empty'}
          compact
          view={view.analysis}
          render={view.render}
          renderedSettings={render?.settings ?? null}
          audioDuration={retainedAudio(session)?.durationSeconds ?? null}
          musicalKey={session.settings.keyOverride ?? shown?.keyCandidates[0]?.key ?? null}
          editing={view.editing}
          {...rollSettings(session.settings)}
          noteLevels={levels}
          noteLevelsError={null}
          noteNumbers={numbers}
          positionSeconds={local(props.position)}
          playing={props.playing}
          currentPosition={currentPosition === undefined ? undefined : () => local(currentPosition())}
          loopRange={null}
          savedView={savedFull as PianoSavedView}
          vocalWaveform={props.peaks}
          previewOnDrag={false}
          notePanel={notePanel}
          onSeek={props.onSeek === undefined ? undefined : (seconds) => props.onSeek?.(seconds + offset)}
          onAnalyse={view.analyseEnabled && !disabled ? callbacks.analyse : undefined}
          onCancel={callbacks.cancel}
          onOverride={setOverride}
          onTiming={(noteId, offsetSeconds) => selectionEdit({ kind: 'timing', timing: [{ noteId, offsetSeconds }] })}
          onUndo={props.onUndo}
          onRedo={props.onRedo}
          {...edits}
          onSelectionChange={setSelectedIds}
          onViewChange={(next) => {
            if (stableJson(next) !== stableJson(savedFull)) callbacks.change({ piano: next });
          }}
          notesContent={
            <NotesPanel
              notes={shown?.notes ?? null}
              numbers={numbers}
              resetKey={analysis?.analysisId ?? null}
              editing={view.editing}
              selectedIds={selectedIds}
              gains={session.settings.noteGain}
              levels={levels}
              levelsError={null}
              onSelect={(noteId) => setSelectedIds([noteId])}
              onEdit={selectionEdit}
              onOverride={setOverride}
              onClearOverride={(noteId) => selectionEdit({ kind: 'automaticPitch', ids: [noteId] })}
            />
          }
        />
        <aside className="notes-sidebar" aria-label={`${track.name} notes`} data-open="true">
          <div className="note-panel-content notes-sidebar-content" ref={setNotePanel} />
        </aside>
      </div>
    </section>
  );
}

/** The choice of vocal the piano roll edits: the lead, then every singer by name. */
export function VocalToEdit({
  leadFile, singers, value, disabled, onChange,
}: {
  leadFile: string | null;
  singers: readonly VocalTrack[];
  /** The chosen singer's id, or null for the lead. */
  value: string | null;
  disabled: boolean;
  onChange: (singerId: string | null) => void;
}) {
  const options = [
    { value: LEAD_CHOICE, label: `Lead vocal · ${leadFile ?? 'No recording'}` },
    ...singers.map((track) => ({ value: track.id, label: track.name })),
  ];
  return (
    <SelectField
      id="vocal-editor-track"
      className="vocal-to-edit"
      label="Vocal to edit"
      value={value ?? LEAD_CHOICE}
      options={options}
      disabled={disabled}
      onChange={(choice) => onChange(choice === LEAD_CHOICE ? null : choice)}
    />
  );
}
