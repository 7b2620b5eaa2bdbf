// The piano roll for one singer, shown in place of the lead's editor while that singer is chosen
// for editing. The roll sees the singer's own time: the song position less the singer's offset,
// and a seek in the roll lands at that time plus the offset on the song.
import { useMemo, useRef, useState } from 'react';
import type { PianoSavedView } from '../correction/roll/PianoRoll';
import type { Peak } from '../correction/roll/view';
import type { MusicalKey } from '../domain/audio';
import { VocalEditor, useVocalNotes } from '../correction/VocalEditor';
import type { EditFrame, EditService } from '../correction/workflows';
import { LEAD_VOCAL, sessionView, shownAnalysis, stableJson, type SessionAction, type SessionState } from '../domain/session';
import { Alert, SelectField } from '../ui';
import { SingerTuning, type SingerCallbacks } from './SingerPanel';
import { ROLL_DEFAULTS } from '../store';
import type { VocalTrack } from './vocalTracks';
import type { WorkGuard } from '../store/work';

const SINGER_TIMING_REFUSAL = 'There is not enough room between neighbouring notes for that move.';
const SINGER_STALE_NOTE = 'Apply correction to hear this singer’s latest edits. Other singers keep their own tuning.';

interface SingerEditorProps {
  track: VocalTrack;
  /** The key the singer's roll shows: its own, else the song's. */
  musicalKey: MusicalKey | null;
  disabled: boolean;
  /** The singer's waveform columns on its own timeline. */
  peaks: readonly Peak[];
  callbacks: SingerCallbacks;
  /** The singer's state as it is now, for the steps of an edit that run after a wait. */
  read: () => SessionState | null;
  dispatch: (action: SessionAction) => void;
  service: EditService;
  guard: WorkGuard;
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

// Singer ids start with "singer-", so this never names one.

export function SingerEditor(props: SingerEditorProps) {
  const { track, disabled, callbacks, read, dispatch, service, guard, measureLevels, pause, setStatus } = props;
  const session = track.session;
  const view = sessionView(session);
  const analysis = shownAnalysis(session);
  const offset = track.offsetSeconds;
  const [notice, setNotice] = useState<string | null>(null);
  const [notePanel, setNotePanel] = useState<HTMLElement | null>(null);
  const generation = useRef(0);

  const frame: EditFrame = {
    service,
    guard,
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
  const notes = useVocalNotes(measureLevels ? service : null, session, frame.getState);
  const savedView = useMemo((): PianoSavedView => ({ ...ROLL_DEFAULTS, ...track.piano }) as PianoSavedView, [track.piano]);
  const local = (seconds: number) => Math.max(0, seconds - offset);
  // The singer's beat grid is its own quantization, which started as the lead's.
  const quantization = session.settings.quantization;
  const beatGrid = useMemo(
    () => (quantization == null ? null : { bpm: quantization.bpm, phaseSeconds: quantization.phaseSeconds }),
    [quantization?.bpm, quantization?.phaseSeconds],
  );
  const currentPosition = props.currentPosition;

  return (
    <section className="singer-editor" aria-label={`Editing ${track.name}`}>
      <div className="roll-with-notes" data-notes="open">
        <div className="singer-side">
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
          <aside className="notes-sidebar" aria-label={`${track.name} notes`} data-open="true">
            <div className="note-panel-content notes-sidebar-content" ref={setNotePanel} />
          </aside>
        </div>
        <VocalEditor
          session={session}
          frame={frame}
          notes={notes}
          showLevelsError={false}
          onVolumePreview={null}
          notePanel={notePanel}
          rollKey={analysis?.analysisId ?? 'empty'}
          musicalKey={props.musicalKey}
          view={{
            compact: true,
            savedView,
            beatGrid,
            vocalWaveform: props.peaks,
            onViewChange: (next) => {
              if (stableJson(next) !== stableJson(savedView)) callbacks.change({ piano: next });
            },
          }}
          edit={{
            previewOnDrag: false,
            onAnalyse: view.analyseEnabled && !disabled ? callbacks.analyse : undefined,
            onCancel: callbacks.cancel,
            onUndo: props.onUndo,
            onRedo: props.onRedo,
          }}
          transport={{
            positionSeconds: local(props.position),
            playing: props.playing,
            currentPosition: currentPosition === undefined ? undefined : () => local(currentPosition()),
            loopRange: null,
            onSeek: props.onSeek === undefined ? undefined : (seconds) => props.onSeek?.(seconds + offset),
          }}
        />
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
    { value: LEAD_VOCAL, label: `Lead vocal · ${leadFile ?? 'No recording'}` },
    ...singers.map((track) => ({ value: track.id, label: track.name })),
  ];
  return (
    <SelectField
      id="vocal-editor-track"
      className="vocal-to-edit"
      label="Vocal to edit"
      value={value ?? LEAD_VOCAL}
      options={options}
      disabled={disabled}
      onChange={(choice) => onChange(choice === LEAD_VOCAL ? null : choice)}
    />
  );
}
