import { useId, useRef, useState, type ReactNode } from 'react';
import type { Align } from './placement';
import { FloatingLayer } from './FloatingLayer';
import { Icon } from './Icon';

interface TipProps {
  label: string;
  align?: Align;
  children: ReactNode;
}

/** An info button that shows a short help text beside it until focus leaves the text. */
export function Tip({ label, align = 'start', children }: TipProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const id = useId();
  return (
    <>
      <button
        ref={button}
        type="button"
        className="tip-btn"
        aria-label={label}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon name="info" size={12} />
      </button>
      {open ? (
        <FloatingLayer
          id={id}
          anchorRef={button}
          align={align}
          role="note"
          aria-label={label}
          className="tip-pop"
          dismissOnBlur
          onDismiss={() => setOpen(false)}
        >
          {children}
        </FloatingLayer>
      ) : null}
    </>
  );
}

/** "About " and the lower-cased label: the name every control gives its help tip. */
export function aboutLabel(label: string): string {
  return `About ${label.toLowerCase()}`;
}

/** The help tip a control shows beside its label when it has help text. */
export function HelpTip({ label, help }: { label: string; help: ReactNode }) {
  return help === undefined || help === null ? null : <Tip label={aboutLabel(label)}>{help}</Tip>;
}
