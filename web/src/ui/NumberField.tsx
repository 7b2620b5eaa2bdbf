// A number field for values with a range: a half-typed or out-of-range entry never edits.
import { useEffect, useState } from 'react';

/**
 * A number field that edits only with a value `accept` takes; anything else is left as typed
 * until the field is left, when it shows the stored value again.
 */
export function NumberField({
  id, value, min, max, step, disabled, accept, onValue,
}: {
  id: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled: boolean;
  accept: (value: number) => boolean;
  onValue: (value: number) => void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <input
      id={id}
      className="num-input"
      type="number"
      min={min}
      max={max}
      step={step}
      value={text}
      disabled={disabled}
      onChange={(event) => {
        const typed = event.currentTarget.value;
        setText(typed);
        const number = typed.trim() === '' ? Number.NaN : Number(typed);
        if (Number.isFinite(number) && accept(number) && number !== value) onValue(number);
      }}
      onBlur={() => setText(String(value))}
    />
  );
}
