// A track's mute, solo and level controls, shared by every row, the channel strip and the panels.
import type { CSSProperties } from 'react';
import { useId } from 'react';
import { rangePercent } from '../ui';

export interface TrackMix {
  enabled: boolean;
  muted: boolean;
  solo: boolean;
  onMute?: () => void;
  onSolo?: () => void;
  level: number;
  min?: number;
  max: number;
  step?: number;
  format: (level: number) => string;
  onLevel?: (level: number) => void;
}

/** A level slider with its hidden label and its readout. */
export function LevelSlider({ label, value, min, max, step, text, enabled, onChange }: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  text: string;
  enabled: boolean;
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <>
      <label className="sr-only" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        type="range"
        className="track-level"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={!enabled}
        aria-valuetext={text}
        style={{ '--pct': `${rangePercent(value, min, max)}%` } as CSSProperties}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
      />
      <output className="readout mono" htmlFor={id}>
        {text}
      </output>
    </>
  );
}

export function TrackMonitor({ name, mix }: { name: string; mix: TrackMix }) {
  const { enabled, muted, solo, onMute, onSolo, level, min = 0, max, step = 1, format, onLevel } = mix;
  const text = format(level);
  return (
    <div className="track-monitor">
      <button
        type="button"
        className="track-toggle"
        aria-label={`Mute ${name}`}
        title={`Mute ${name} during playback`}
        aria-pressed={muted}
        disabled={!enabled || onMute === undefined}
        onClick={onMute}
      >
        M
      </button>
      <button
        type="button"
        className="track-toggle"
        aria-label={`Solo ${name}`}
        title={`Solo ${name} during playback`}
        aria-pressed={solo}
        disabled={!enabled || onSolo === undefined}
        onClick={onSolo}
      >
        S
      </button>
      <LevelSlider
        label={`${name} level`}
        value={level}
        min={min}
        max={max}
        step={step}
        text={text}
        enabled={enabled && onLevel !== undefined}
        onChange={(value) => onLevel?.(value)}
      />
    </div>
  );
}
