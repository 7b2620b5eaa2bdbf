// A vocal's correction choices, the apply and retry actions, the render's details and the resets.
// Every change is one edit of the complete settings; slider moves in a row share an undo group.
import type { ReactNode } from 'react';
import type { TuningSettings, VibratoControl } from '../domain/audio';
import { originalPitch, resetTiming } from '../domain/noteEdits';
import type { RenderView } from '../domain/session';
import { Alert, Button, Disclosure, ProgressBar, Slider, Tip, Toggle } from '../ui';
import { NoteVibratoControls } from './NoteVibratoControls';

const AMOUNT_HINT =
  'Up to 75%, correction protects rises and falls. Above 75%, it increasingly tunes the whole note; at 100%, short notes and slides follow the scale target too. Manual note decisions take priority. Use the vibrato controls to keep or reduce regular wobble.';

/** The whole-recording vibrato, read from the older fields when the settings have none. */
function vibratoOf(settings: TuningSettings): VibratoControl {
  if (settings.vibrato) return settings.vibrato;
  const kept = settings.vibratoAmount ?? (settings.preserveVibrato ? 1 : 0);
  return { reduction: 1 - kept, limitCents: null };
}

/** "{n} of {m} sections updated · {s} s of audio." */
function sectionsText(processing: { sections: number; reusedSections: number; processedSeconds: number }): string {
  const updated = processing.sections - processing.reusedSections;
  return `${updated} of ${processing.sections} sections updated · ${processing.processedSeconds.toFixed(1)} s of audio.`;
}

function RenderDetails({ render }: { render: Extract<RenderView, { kind: 'current' }>['render'] }) {
  const warnings = render.warnings ?? [];
  const summary = warnings.length > 0 ? `Render details · ${warnings.length} notes` : 'Render details';
  return (
    <>
      <p className="inspector-note" role="status">
        {render.correctedNotes ?? 0} note segments corrected
      </p>
      <Disclosure summary={summary} className="render-details">
        {warnings.map((warning, index) => (
          <p key={index} className="inspector-note">
            {warning}
          </p>
        ))}
        {render.processing ? <p className="inspector-note render-sections">{sectionsText(render.processing)}</p> : null}
        <p className="inspector-note">
          {render.peakGainDb !== 0 ? `24-bit WAV · ${render.peakGainDb.toFixed(2)} dB peak protection` : '24-bit WAV'}
        </p>
      </Disclosure>
    </>
  );
}

export function CorrectionSettingsPanel({
  automatic = false, settings, enabled, render, onChange, onApply, onCancel, extra,
}: {
  automatic?: boolean;
  settings: TuningSettings;
  enabled: boolean;
  render: RenderView;
  onChange: (settings: TuningSettings, group?: string) => void;
  onApply: () => void;
  onCancel?: () => void;
  extra?: ReactNode;
}) {
  const rendering = render.kind === 'rendering';
  const usable = enabled && !rendering;
  const issue = render.kind === 'error' || render.kind === 'cancelled' || (render.kind === 'stale' && render.issue !== null);
  const applyLabel =
    render.kind === 'stale' ? 'Update correction' : settings.quantization?.enabled ? 'Apply pitch & rhythm' : 'Apply correction';
  return (
    <div className="correction-settings">
      <fieldset className="inspector-fields vocal-correction">
        <legend className="sr-only">Correction settings</legend>
        <Slider
          id="amount"
          label="Correction amount"
          value={Math.round(settings.correctionAmount * 100)}
          min={0}
          max={100}
          format={(value) => `${value}%`}
          hint={AMOUNT_HINT}
          disabled={!usable}
          onChange={(value) => onChange({ ...settings, correctionAmount: value / 100 }, 'amount')}
        />
        <Slider
          id="speed"
          label="Correction speed"
          value={settings.correctionSpeedMs}
          min={0}
          max={500}
          step={5}
          format={(value) => `${value} ms`}
          hint="Transition time for gentle correction. At 100% amount, correction uses fast transitions to follow the target. Manual targets keep their pitch shape."
          disabled={!usable}
          onChange={(value) => onChange({ ...settings, correctionSpeedMs: value }, 'speed')}
        />
        <Disclosure summary="Vibrato, tone and timing" className="track-more">
          <div className="inspector-fields">
            <Toggle
              id="formants"
              label="Preserve timbre"
              description="Keeps the voice’s resonance when pitch moves."
              checked={settings.preserveFormants}
              disabled={!usable}
              onChange={(on) => onChange({ ...settings, preserveFormants: on })}
            />
            <NoteVibratoControls
              id="vibrato"
              value={vibratoOf(settings)}
              enabled={usable}
              onChange={(vibrato, group) => onChange({ ...settings, vibrato }, group)}
            />
            {extra}
          </div>
        </Disclosure>
      </fieldset>
      <div className="inspector-actions">
        {rendering ? (
          <>
            <ProgressBar value={render.progress} label="Rendering corrected vocal" />
            {onCancel ? (
              <Button icon="cancel" onClick={onCancel}>
                Cancel
              </Button>
            ) : null}
          </>
        ) : automatic ? (
          issue ? (
            <>
              <p className="inspector-note" role="status">
                Edits apply automatically.
              </p>
              <Button disabled={!enabled} onClick={onApply}>
                Retry now
              </Button>
            </>
          ) : null
        ) : (
          <Button variant="primary" icon="tuning" disabled={!enabled} onClick={onApply}>
            {applyLabel}
          </Button>
        )}
      </div>
      {render.kind === 'current' ? <RenderDetails render={render.render} /> : null}
      {render.kind === 'stale' ? (
        <Alert tone="warn" title="Settings changed since the last render">
          {render.reason}{' '}
          {automatic
            ? 'Playback keeps the last successful correction while the update is pending. A failed or cancelled update waits for another edit or Retry now.'
            : 'Corrected playback uses the previous render; export is blocked until you re-render.'}
        </Alert>
      ) : null}
      {render.kind === 'cancelled' ? (
        <Alert tone="info" title="Render cancelled">
          Your settings and note edits are kept. {automatic ? 'Change a setting or choose Retry now to resume.' : 'Apply again when ready.'}
        </Alert>
      ) : null}
      {render.kind === 'error' ? (
        <Alert tone="danger" title={render.title}>
          {render.detail}
        </Alert>
      ) : null}
      {!enabled && render.kind === 'none' ? <p className="inspector-note">Import and analyse a vocal to enable correction.</p> : null}
      <Disclosure summary="Reset to original" className="track-more">
        <div className="inspector-actions">
          <Button disabled={!enabled} onClick={() => onChange(originalPitch(settings))}>
            Reset pitch
          </Button>
          <Button disabled={!enabled} onClick={() => onChange(resetTiming(settings))}>
            Reset timing
          </Button>
          <Button disabled={!enabled} onClick={() => onChange(resetTiming(originalPitch(settings)))}>
            Reset both
          </Button>
          <Tip label="About resetting corrections">
            Restores the recorded vocal. {automatic ? 'The full track updates automatically.' : 'Apply to update the full track.'}{' '}
            Undo restores your edits. Backing alignment stays as set.
          </Tip>
        </div>
      </Disclosure>
    </div>
  );
}
