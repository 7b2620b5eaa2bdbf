// One singer's settings on the tracks page: its name, start offset, analysis, tuning and removal.
import { useId, useState } from 'react';
import { CorrectionSettingsPanel } from '../correction/CorrectionSettingsPanel';
import { KeyDetectionPanel } from '../correction/KeyDetectionPanel';
import { RenderBadge } from '../correction/RenderBadge';
import type { TuningSettings } from '../domain/audio';
import { retainedAudio, sessionView } from '../domain/session';
import { Button } from '../ui';
import { TrackControls, TrackHead } from './TrackControls';
import { MAX_OFFSET_SECONDS, singerNameOf, type VocalTrack, type VocalTrackFields } from './vocalTracks';

export interface SingerCallbacks {
  change: (fields: VocalTrackFields) => void;
  edit: (settings: TuningSettings, group?: string) => void;
  analyse: () => void;
  /** Chooses this singer for the piano roll and shows it. */
  editNotes: () => void;
  tune: () => void;
  cancel: () => void;
  remove: () => void;
}

/** The key and correction controls of one singer. */
export function SingerTuning({ track, disabled, callbacks }: { track: VocalTrack; disabled: boolean; callbacks: SingerCallbacks }) {
  const view = sessionView(track.session);
  const enabled = !disabled && view.tuningEnabled;
  return (
    <>
      <KeyDetectionPanel
        view={view.analysis}
        settings={track.session.settings}
        enabled={enabled}
        busy={track.session.render.kind === 'busy'}
        onChange={(settings) => callbacks.edit(settings)}
        onUseKey={(candidate) => callbacks.edit({ ...track.session.settings, keyOverride: candidate.key })}
      />
      <CorrectionSettingsPanel
        settings={track.session.settings}
        render={view.render}
        enabled={enabled}
        onChange={callbacks.edit}
        onApply={callbacks.tune}
        onCancel={callbacks.cancel}
      />
    </>
  );
}

export function SingerPanel({ track, disabled, callbacks }: { track: VocalTrack; disabled: boolean; callbacks: SingerCallbacks }) {
  const nameId = useId();
  const offsetId = useId();
  const view = sessionView(track.session);
  const audio = retainedAudio(track.session);
  // The typed text stays while it is not a usable offset; the record keeps the last good one.
  const [offsetText, setOffsetText] = useState<string | null>(null);
  const [nameText, setNameText] = useState<string | null>(null);
  return (
    <div className="singer-panel">
      <TrackHead
        kind="vocal"
        title={track.name}
        file={audio?.fileName ?? null}
        enabled={!disabled}
        badge={<RenderBadge render={view.render} />}
      />
      <TrackControls name={track.name}>
        <label className="field" htmlFor={nameId}>
          <span className="field-label">Singer name</span>
          <input
            id={nameId}
            className="select"
            maxLength={80}
            disabled={disabled}
            value={nameText ?? track.name}
            onChange={(event) => {
              setNameText(event.currentTarget.value);
              callbacks.change({ name: singerNameOf(event.currentTarget.value) });
            }}
            onBlur={() => setNameText(null)}
          />
        </label>
        <label className="field" htmlFor={offsetId}>
          <span className="field-label">Start offset (seconds)</span>
          <input
            id={offsetId}
            className="select"
            type="number"
            min={-MAX_OFFSET_SECONDS}
            max={MAX_OFFSET_SECONDS}
            step={0.01}
            aria-label={`${track.name} start offset in seconds`}
            disabled={disabled}
            value={offsetText ?? String(track.offsetSeconds)}
            onChange={(event) => {
              const text = event.currentTarget.value;
              setOffsetText(text);
              const value = Number(text);
              if (text.trim() !== '' && Number.isFinite(value) && Math.abs(value) <= MAX_OFFSET_SECONDS) {
                callbacks.change({ offsetSeconds: value });
              }
            }}
            onBlur={() => setOffsetText(null)}
          />
        </label>
        <div className="btn-row">
          <Button disabled={disabled} onClick={callbacks.editNotes}>
            Edit this singer’s notes
          </Button>
          {view.analyseEnabled ? (
            <Button disabled={disabled} onClick={callbacks.analyse}>
              Analyse vocal
            </Button>
          ) : null}
        </div>
        <SingerTuning track={track} disabled={disabled} callbacks={callbacks} />
        <Button variant="danger" disabled={disabled} onClick={callbacks.remove}>
          Remove vocal track
        </Button>
      </TrackControls>
    </div>
  );
}
