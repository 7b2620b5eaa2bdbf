// A small "RVC" button that opens a popover: on hover or focus, pinned open by a click.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { FloatingLayer, Icon } from '../ui';

const CLOSE_DELAY_MS = 200;

export function RvcInfoPopover({ label, state, children }: { label: string; state: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [pinned, setPinned] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = useId();

  const cancelClose = () => {
    if (closing.current !== null) clearTimeout(closing.current);
    closing.current = null;
  };
  const scheduleClose = () => {
    cancelClose();
    closing.current = setTimeout(() => {
      closing.current = null;
      if (document.activeElement === button.current) return;
      setPinned((stays) => {
        if (!stays) setOpen(false);
        return stays;
      });
    }, CLOSE_DELAY_MS);
  };
  useEffect(() => cancelClose, []);

  return (
    <span className="harmony-rvc-info" data-state={state}>
      <button
        ref={button}
        type="button"
        className="rvc-info-button"
        aria-label={label}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onPointerEnter={(event) => {
          if (event.pointerType === 'touch') return;
          cancelClose();
          setOpen(true);
        }}
        onPointerLeave={() => {
          if (!pinned) scheduleClose();
        }}
        onFocus={() => setOpen(true)}
        onClick={() => {
          cancelClose();
          if (pinned) {
            setPinned(false);
            setOpen(false);
          } else {
            setPinned(true);
            setOpen(true);
          }
        }}
      >
        <Icon name="wave" size={15} />
        <span className="rvc-monogram">RVC</span>
        <span className="rvc-dot" aria-hidden="true" />
      </button>
      {open ? (
        <FloatingLayer
          id={id}
          anchorRef={button}
          role="dialog"
          aria-label={label}
          className="tip-pop rvc-info-pop studio-focus"
          dismissOnBlur
          onPointerEnter={cancelClose}
          onPointerLeave={() => {
            if (!pinned) scheduleClose();
          }}
          onDismiss={() => {
            cancelClose();
            setPinned(false);
            setOpen(false);
          }}
        >
          {children}
        </FloatingLayer>
      ) : null}
    </span>
  );
}
