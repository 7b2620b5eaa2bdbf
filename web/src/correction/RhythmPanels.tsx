// Phrase quantization: the beat grid (tempo, grid and beat offset, or the one detected on the
// backing) and phrase timing (on or off, strength, and the moves of the last render). Both write
// the whole quantization object as one edit.
import type { CorrectedAudio, QuantizationSettings, TuningSettings } from '../domain/audio';
import { Button, Disclosure, HelpTip, NumberField, SelectField, Slider, Toggle } from '../ui';

const DEFAULT_QUANTIZATION: QuantizationSettings = Object.freeze({
  enabled: false,
  bpm: 120,
  phaseSeconds: 0,
  subdivision: 2,
  strength: 0.5,
});

const MIN_BPM = 40;
const MAX_BPM = 240;
const MAX_PHASE_SECONDS = 30;

function quantizationOf(settings: TuningSettings): QuantizationSettings {
  return settings.quantization ?? DEFAULT_QUANTIZATION;
}

/** The settings with the given quantization fields replaced, the rest kept or defaulted. */
function withQuantization(settings: TuningSettings, change: Partial<QuantizationSettings>): TuningSettings {
  return { ...settings, quantization: { ...quantizationOf(settings), ...change } };
}

interface BeatGrid {
  bpm: number;
  phase: number;
  reliable: boolean;
  downbeat?: number;
  downbeatReliable?: boolean;
}

function round3(value: number): number {
  return Math.round(value * 1000) / 1000;
}

export function BeatGridPanel({
  settings, enabled, grid, detecting, hasBacking, backingOffset, onDetect, onChange, onBarOne,
}: {
  settings: TuningSettings;
  enabled: boolean;
  grid: BeatGrid | null;
  detecting: boolean;
  hasBacking: boolean;
  backingOffset: number;
  onDetect: () => void;
  onChange: (settings: TuningSettings) => void;
  onBarOne: (beat: number) => void;
}) {
  const quantization = quantizationOf(settings);
  const write = (change: Partial<QuantizationSettings>) => onChange(withQuantization(settings, change));
  const downbeat = grid?.downbeat;
  let status;
  if (detecting) status = 'Finding the beat…';
  else if (grid !== null) {
    let tail = '';
    if (!grid.reliable) tail += ' · uncertain';
    if (downbeat !== undefined && grid.downbeatReliable) {
      tail += ` · bar 1 at ${(grid.phase + backingOffset + (downbeat * 60) / grid.bpm).toFixed(2)} s`;
    } else if (downbeat !== undefined) tail += ' · bar 1 unclear, set it by ear';
    status = (
      <>
        <strong>{grid.bpm}</strong> BPM detected{tail}
      </>
    );
  } else status = hasBacking ? 'No beat estimate yet' : 'Add backing to detect the beat';
  return (
    <Disclosure summary={grid === null ? 'Beat grid' : `Beat grid · ${grid.bpm} BPM`} className="track-more beat-grid">
      <p className="inspector-note" role="status">
        {status}
      </p>
      <div className="inspector-actions">
        <Button disabled={!hasBacking || detecting} onClick={onDetect}>
          {grid === null ? 'Detect beat' : 'Redetect'}
        </Button>
        <Button
          variant={grid === null ? 'default' : 'primary'}
          disabled={!enabled || grid === null}
          onClick={() => {
            if (grid === null) return;
            write({ enabled: true, bpm: grid.bpm, phaseSeconds: round3(grid.phase + backingOffset) });
            if (downbeat !== undefined && grid.downbeatReliable) onBarOne(downbeat);
          }}
        >
          Use detected grid
        </Button>
      </div>
      <div className="inspector-fields">
        <div className="rhythm-fields">
          <div className="field">
            <label className="field-label" htmlFor="rhythm-bpm">
              Tempo
            </label>
            <div className="btn-row">
              <NumberField
                id="rhythm-bpm"
                value={quantization.bpm}
                min={MIN_BPM}
                max={MAX_BPM}
                step={0.1}
                disabled={!enabled}
                accept={(bpm) => bpm >= MIN_BPM && bpm <= MAX_BPM}
                onValue={(bpm) => write({ bpm })}
              />
              <Button aria-label="Double tempo" disabled={!enabled || quantization.bpm > 120} onClick={() => write({ bpm: quantization.bpm * 2 })}>
                ×2
              </Button>
              <Button aria-label="Halve tempo" disabled={!enabled || quantization.bpm < 80} onClick={() => write({ bpm: quantization.bpm / 2 })}>
                ½
              </Button>
            </div>
          </div>
          <SelectField
            id="rhythm-grid"
            label="Grid"
            value={String(quantization.subdivision)}
            disabled={!enabled}
            options={[
              { value: '1', label: 'Quarter notes' },
              { value: '2', label: 'Eighth notes' },
              { value: '4', label: 'Sixteenth notes' },
            ]}
            onChange={(value) => write({ subdivision: Number(value) as QuantizationSettings['subdivision'] })}
          />
        </div>
        <div className="field">
          <div className="field-label">
            <label htmlFor="rhythm-phase">Beat offset (s)</label>
            <HelpTip
              label="beat offset"
              help="Seconds from the start of the vocal to the first beat. Using the detected grid fills this in; adjust by ear if phrases land early or late."
            />
          </div>
          <NumberField
            id="rhythm-phase"
            value={quantization.phaseSeconds}
            min={-MAX_PHASE_SECONDS}
            max={MAX_PHASE_SECONDS}
            step={0.01}
            disabled={!enabled}
            accept={(phase) => Math.abs(phase) <= MAX_PHASE_SECONDS}
            onValue={(phaseSeconds) => write({ phaseSeconds })}
          />
        </div>
      </div>
    </Disclosure>
  );
}

export function PhraseTimingPanel({
  settings, enabled, onChange, render,
}: {
  settings: TuningSettings;
  enabled: boolean;
  onChange: (settings: TuningSettings) => void;
  render: CorrectedAudio | null;
}) {
  const quantization = quantizationOf(settings);
  const moves = render?.timingMoves ?? [];
  return (
    <div className="inspector-fields phrase-timing" role="group" aria-labelledby="phrase-timing-title">
      <div className="field-label">
        <h3 id="phrase-timing-title">Phrase timing</h3>
        <HelpTip
          label="phrase timing"
          help={
            <>
              <p>
                Nudges phrase starts toward the instrumental's beat grid, up to 80 ms at full strength, within the quiet gap around
                each phrase. Timing and expression inside a phrase stay as sung; breaths stay intact; nothing is stretched or
                overlapped.
              </p>
              <p>
                Edits apply automatically. Compare A/B to review. Export includes these timing moves; the instrumental stays
                unchanged. After changing its alignment, use the detected grid again.
              </p>
            </>
          }
        />
      </div>
      <Toggle
        id="rhythm-enabled"
        label="Align phrase starts"
        checked={quantization.enabled}
        disabled={!enabled}
        onChange={(on) => onChange(withQuantization(settings, { enabled: on }))}
      />
      <Slider
        id="rhythm-strength"
        label="Strength"
        value={Math.round(quantization.strength * 100)}
        min={0}
        max={100}
        format={(value) => `${value}%`}
        disabled={!enabled}
        onChange={(value) => onChange(withQuantization(settings, { strength: value / 100 }))}
      />
      {moves.length > 0 ? (
        <Disclosure summary={`${moves.length} phrase starts moved`} className="inspector-details">
          <table className="notes">
            <thead>
              <tr>
                <th>Original</th>
                <th>Rendered</th>
                <th>Move</th>
              </tr>
            </thead>
            <tbody>
              {moves.map((move, index) => (
                <tr key={index}>
                  <td className="mono">{move.sourceSeconds.toFixed(2)}s</td>
                  <td className="mono">{move.targetSeconds.toFixed(2)}s</td>
                  <td className="mono">{Math.round((move.targetSeconds - move.sourceSeconds) * 1000)} ms</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Disclosure>
      ) : null}
    </div>
  );
}
