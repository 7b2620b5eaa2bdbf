// The header of one harmony voice: its name, status and waveform, the mix controls, and the
// interval, chord following, voice and sections behind a disclosure.
import { useId } from 'react';
import { waveformPath } from '../correction/roll/view';
import type { SongMarker } from '../domain/audio';
import {
  HARMONY_PRESETS,
  harmonyLabel,
  harmonyName,
  harmonyStatusText,
  lengthNote,
  levelDbText,
  type HarmonyTrack,
} from '../domain/harmony';
import { Alert, Button, Disclosure, SelectField, Tip, Toggle } from '../ui';
import { TrackControls } from '../tracks/TrackControls';
import { TrackMonitor } from '../tracks/TrackMonitor';
import { RvcVoiceStatus, type RvcVoiceView } from '../voice/RvcVoiceStatus';
import type { RvcSetup as ConnectionSetup } from '../voice/rvcSetup';
import type { HarmonyVoice, RvcModelRef } from './harmonyVoices';
import { PanControl } from './PanControl';
import { SectionPicker } from '../intake/SectionPicker';

/** The voice-conversion connection as the panels see it; the status shows with the full setup. */
interface RvcSetup extends Partial<Omit<ConnectionSetup, 'model'>> {
  model: RvcModelRef | null;
}

function fullSetup(setup: RvcSetup): ConnectionSetup | undefined {
  const { connect, loading, error, model } = setup;
  return connect === undefined ? undefined : { connect, loading: loading ?? false, error: error ?? null, model };
}

/** What the conversion status reads of a voice. */
export function conversionView(voice: HarmonyVoice | null): RvcVoiceView {
  if (voice === null) return { waiting: true };
  return {
    rvcStatus: voice.rvcStatus ?? undefined,
    rvcError: voice.rvcError ?? undefined,
    rvcProgress: voice.rvcProgress ?? undefined,
    updating: voice.updating,
    waiting: voice.status === 'waiting',
    hasSamples: voice.samples !== null,
    stats: voice.nativeProcessing ?? undefined,
  };
}

export interface HarmonyTrackPanelProps {
  track: HarmonyTrack;
  voice: HarmonyVoice | null;
  markers: readonly SongMarker[];
  chordCount?: number;
  rvcSetup?: RvcSetup;
  disabled?: boolean;
  onChange: (id: string, patch: Partial<HarmonyTrack> | null) => void;
}

const NATIVE = 'native';
const RVC = 'rvc';
const RVC_HELP =
  'RVC refines the existing harmony locally, keeping its notes and timing. Your previous voice keeps playing during updates. Select Native to compare or cancel. Connect a local voice in Harmonies to enable RVC.';
const FOLLOW_HELP =
  'Over the I, IV and V chords, held notes move to the nearest chord tone. Passing notes, and the other chords, keep the scale interval and its colour.';

export function HarmonyTrackPanel({
  track, voice, markers, chordCount = 0, rvcSetup, disabled = false, onChange,
}: HarmonyTrackPanelProps) {
  const nameId = useId();
  const name = harmonyName(track);
  const imported = track.source !== undefined;
  const status = voice?.status ?? 'waiting';
  const change = (patch: Partial<HarmonyTrack>) => onChange(track.id, patch);
  const note = imported ? lengthNote(voice?.lengthDifference) : null;
  const connected = rvcSetup?.model ?? null;
  const setup = rvcSetup === undefined ? undefined : fullSetup(rvcSetup);
  const modelDiffers = track.rvc !== undefined && connected !== null && connected.modelKey !== track.rvc.modelKey;

  return (
    <div className="harmony-track" data-status={status}>
      <div className="harmony-track-head">
        <span className="harmony-swatch" aria-hidden="true" />
        <input
          id={nameId}
          className="harmony-name"
          aria-label="Harmony name"
          maxLength={80}
          value={track.name}
          placeholder={name}
          disabled={disabled}
          onChange={(event) => change({ name: event.currentTarget.value })}
        />
        <span className="harmony-status" data-status={status}>
          {harmonyStatusText(track, status, voice?.updating ?? false)}
        </span>
        {!imported && setup !== undefined ? (
          <RvcVoiceStatus track={track} voice={conversionView(voice)} setup={setup} onChange={change} />
        ) : null}
        <Button
          variant="ghost"
          icon="cancel"
          aria-label={`Remove ${track.name === '' ? 'harmony' : track.name}`}
          disabled={disabled}
          onClick={() => onChange(track.id, null)}
        />
      </div>
      {voice !== null && voice.peaks.length > 0 ? (
        <svg
          className="harmony-wave"
          role="img"
          aria-label={`${name} waveform`}
          viewBox={`0 0 ${voice.peaks.length} 40`}
          preserveAspectRatio="none"
        >
          <path d={waveformPath(voice.peaks)} />
        </svg>
      ) : null}
      {imported ? (
        <div className="harmony-file">
          <span className="faint">{track.source!.fileName}</span>
          <Tip label={`About ${name} audio`}>Imported audio, saved in the session.</Tip>
          {note === null ? null : <p className="control-hint">{note}</p>}
          {status === 'rendering' && voice?.samples != null ? (
            <p className="control-hint">Moving the notes set to the chord…</p>
          ) : null}
        </div>
      ) : null}
      <TrackControls
        name={name}
        mix={
          <TrackMonitor
            name={name}
            mix={{
              enabled: !disabled,
              muted: track.mute,
              solo: track.solo,
              onMute: () => change({ mute: !track.mute }),
              onSolo: () => change({ solo: !track.solo }),
              level: track.levelDb,
              min: -30,
              max: 6,
              step: 0.5,
              format: levelDbText,
              onLevel: (levelDb) => change({ levelDb }),
            }}
          />
        }
      >
        <PanControl name={name} pan={track.pan} disabled={disabled} onPan={(pan) => change({ pan })} />
        <Disclosure summary={imported ? 'Sections' : 'Voice, interval and sections'}>
          {!imported && rvcSetup !== undefined ? (
            <SelectField
              id={`harmony-voice-${track.id}`}
              label="Voice"
              value={track.rvc === undefined ? NATIVE : RVC}
              disabled={disabled || connected === null}
              help={RVC_HELP}
              options={[
                { value: NATIVE, label: 'Native' },
                { value: RVC, label: track.rvc?.modelName ?? connected?.modelName ?? 'Local RVC (connect first)' },
              ]}
              onChange={(value) => {
                if (value === NATIVE) change({ rvc: undefined });
                else if (connected !== null) change({ rvc: { modelKey: connected.modelKey, modelName: connected.modelName } });
              }}
            />
          ) : null}
          {!imported && modelDiffers ? (
            <Button onClick={() => change({ rvc: { modelKey: connected!.modelKey, modelName: connected!.modelName } })}>
              Use connected voice
            </Button>
          ) : null}
          {imported ? null : (
            <>
              <SelectField
                id={`harmony-steps-${track.id}`}
                label="Interval"
                value={String(track.steps)}
                disabled={disabled}
                options={[
                  ...(HARMONY_PRESETS.some((preset) => preset.steps === track.steps)
                    ? []
                    : [{ value: String(track.steps), label: harmonyLabel(track.steps) }]),
                  ...HARMONY_PRESETS.map((preset) => ({ value: String(preset.steps), label: preset.label })),
                ]}
                onChange={(value) => {
                  const steps = Number(value);
                  // A name the user never changed follows the interval; an edited one stays.
                  const renamed = track.name === harmonyLabel(track.steps) ? { name: harmonyLabel(steps) } : {};
                  change({ steps, ...renamed });
                }}
              />
              <Toggle
                id={`harmony-follow-${track.id}`}
                label="Follow the chords"
                checked={track.followChords === true}
                disabled={disabled || chordCount === 0}
                description={chordCount === 0 ? "Needs the song's chords." : undefined}
                help={FOLLOW_HELP}
                onChange={(followChords) => change({ followChords })}
              />
            </>
          )}
          <SectionPicker
            markers={markers}
            off={track.offSections}
            name={track.name === '' ? 'this harmony' : name}
            empty="Add song markers above the piano roll to choose sections. Until then the voice sings throughout."
            disabled={disabled}
            onChange={(offSections) => change({ offSections })}
          />
        </Disclosure>
      </TrackControls>
      {voice?.error == null ? null : (
        <Alert tone="danger" title={name}>
          {voice.error}
        </Alert>
      )}
      {voice?.chordError == null ? null : (
        <Alert tone="danger" title={name}>
          {`The notes set to the chord could not move, so this voice plays as recorded. ${voice.chordError}`}
        </Alert>
      )}
    </div>
  );
}
