import type { CSSProperties, HTMLAttributes, ReactNode } from 'react';
import { HelpTip } from './Tip';

interface SliderProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange'> {
  id: string;
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  format?: (value: number) => string;
  disabled?: boolean;
  hint?: ReactNode;
  onChange: (value: number) => void;
}

/** How far along the range `value` lies, in percent (0 for an empty range). */
export function rangePercent(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(Math.max(((value - min) / (max - min)) * 100, 0), 100);
}

export function Slider({
  id, label, value, min, max, step = 1, format = String, disabled = false, hint, onChange, ...rest
}: SliderProps) {
  const text = format(value);
  return (
    <div className="control" data-disabled={String(disabled)} {...rest}>
      <div className="control-head">
        <label htmlFor={id}>{label}</label>
        <HelpTip label={label} help={hint} />
        <output className="readout mono" htmlFor={id} aria-live="off">
          {text}
        </output>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        // Named on the input itself too: a second panel of the same kind repeats the label's target id.
        aria-label={label}
        aria-valuetext={text}
        style={{ '--pct': `${rangePercent(value, min, max)}%` } as CSSProperties}
        // WebKit leaves a clicked range unfocused; focus it so the arrow keys continue from there.
        onPointerDown={(event) => event.currentTarget.focus()}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
      />
    </div>
  );
}
