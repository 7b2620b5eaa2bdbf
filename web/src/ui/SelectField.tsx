import type { HTMLAttributes, ReactNode } from 'react';
import { HelpTip } from './Tip';

interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

interface SelectFieldProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange'> {
  id: string;
  label: string;
  value: string;
  options: readonly SelectOption[];
  disabled?: boolean;
  help?: ReactNode;
  onChange: (value: string) => void;
}

export function SelectField({ id, label, value, options, disabled = false, help, onChange, ...rest }: SelectFieldProps) {
  return (
    <div className="field" {...rest}>
      <div className="field-label">
        <label htmlFor={id}>{label}</label>
        <HelpTip label={label} help={help} />
      </div>
      <select
        id={id}
        className="select"
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.value)}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value} disabled={option.disabled}>
            {option.label}
          </option>
        ))}
      </select>
    </div>
  );
}
