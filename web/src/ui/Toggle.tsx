import type { HTMLAttributes, ReactNode } from 'react';
import { HelpTip } from './Tip';

interface ToggleProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange'> {
  id: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  description?: ReactNode;
  help?: ReactNode;
  onChange: (checked: boolean) => void;
}

export function Toggle({ id, label, checked, disabled = false, description, help, onChange, ...rest }: ToggleProps) {
  const labelId = `${id}-label`;
  return (
    <div className="toggle-row" {...rest}>
      <div className="toggle-text">
        <span className="toggle-label">
          <span id={labelId}>{label}</span>
          <HelpTip label={label} help={help} />
        </span>
        {description === undefined ? null : <span className="control-hint">{description}</span>}
      </div>
      <button
        id={id}
        type="button"
        role="switch"
        className="switch"
        aria-checked={checked}
        aria-labelledby={labelId}
        disabled={disabled}
        onClick={() => onChange(!checked)}
      >
        <span className="switch-track" aria-hidden="true">
          <span className="switch-thumb" />
        </span>
        <span className="switch-text mono">{checked ? 'On' : 'Off'}</span>
      </button>
    </div>
  );
}
