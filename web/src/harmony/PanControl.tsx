// The pan slider of a voice's settings: -100 (left) to 100 (right) in steps of 5.
import { useId, type CSSProperties } from 'react';
import { panText } from '../domain/harmony';

export function PanControl({
  name, pan, disabled = false, onPan,
}: { name: string; pan: number; disabled?: boolean; onPan: (value: number) => void }) {
  const id = useId();
  const value = Math.round(pan * 100);
  const text = panText(value);
  return (
    <div className="control pan-control">
      <div className="control-head">
        <label htmlFor={id}>Pan</label>
        <output className="readout mono" htmlFor={id} aria-live="off">
          {text}
        </output>
      </div>
      <input
        id={id}
        type="range"
        min={-100}
        max={100}
        step={5}
        value={value}
        disabled={disabled}
        aria-label={`${name} pan`}
        aria-valuetext={text}
        style={{ '--pct': `${(value + 100) / 2}%` } as CSSProperties}
        onPointerDown={(event) => event.currentTarget.focus()}
        onChange={(event) => onPan(Number(event.currentTarget.value) / 100)}
      />
    </div>
  );
}
