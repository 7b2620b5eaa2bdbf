import { useId, useState, type CSSProperties, type ReactNode } from 'react';
import { cx } from './classNames';
import { Icon } from './Icon';

interface RevealProps {
  open: boolean;
  children: ReactNode;
  className?: string;
  /** The gap of the container, cancelled while closed so a hidden reveal takes no room. */
  gap?: number;
  inline?: boolean;
  id?: string;
}

/** Animated show and hide; closed content is inert and hidden from assistive technology. */
export function Reveal({ open, children, className, gap = 0, inline = false, id }: RevealProps) {
  return (
    <div
      id={id}
      className={cx('reveal', inline && 'reveal-inline', className)}
      data-open={String(open)}
      inert={!open}
      aria-hidden={open ? undefined : true}
      style={{ '--reveal-gap': `${gap}px` } as CSSProperties}
    >
      <div className="reveal-clip">
        <div className="reveal-body">{children}</div>
      </div>
    </div>
  );
}

interface DisclosureProps {
  summary: ReactNode;
  children: ReactNode;
  className?: string;
}

/** A section behind a full-width summary button; closed at first. */
export function Disclosure({ summary, children, className }: DisclosureProps) {
  const [open, setOpen] = useState(false);
  const contentId = useId();
  return (
    <div className={cx('disclosure', className)} data-open={String(open)}>
      <button
        type="button"
        className="disclosure-summary"
        aria-expanded={open}
        aria-controls={contentId}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon name="chevron-down" size={12} className="disclosure-chevron" />
        <span>{summary}</span>
      </button>
      <Reveal open={open} className="disclosure-content" id={contentId}>
        {children}
      </Reveal>
    </div>
  );
}
