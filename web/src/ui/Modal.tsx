import {
  useLayoutEffect,
  useRef,
  type DialogHTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from 'react';
import { cx } from './classNames';
import { focusableElements } from './keyboard';
import { closeLayer, newLayerEntry, openLayer, playExitFade } from './layers';

interface ModalProps extends Omit<DialogHTMLAttributes<HTMLDialogElement>, 'onClose' | 'open'> {
  labelledBy: string;
  className?: string;
  /** Asked to close (Escape); the owner decides by unmounting the modal. */
  onClose: () => void;
  children: ReactNode;
}

/** A modal dialog, open while mounted; focus starts at [data-dialog-focus] and returns after. */
export function Modal({ labelledBy, className, onClose, children, onKeyDown, ...rest }: ModalProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useLayoutEffect(() => {
    const element = dialog.current!;
    const remembered = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const entry = newLayerEntry(null);
    entry.element = element;
    entry.onEscape = () => latestClose.current();
    openLayer(entry);
    if (typeof element.showModal === 'function') element.showModal();
    else element.setAttribute('open', '');
    element.querySelector<HTMLElement>('[data-dialog-focus]')?.focus();
    // Escape reaches the layer stack first; a cancel that still arrives must not close the
    // dialog behind its owner's back.
    const onCancel = (event: Event) => {
      event.preventDefault();
      latestClose.current();
    };
    element.addEventListener('cancel', onCancel);
    return () => {
      element.removeEventListener('cancel', onCancel);
      closeLayer(entry);
      if (element.open) {
        playExitFade(element, 'dialog');
        element.close();
      }
      if (remembered?.isConnected) remembered.focus({ preventScroll: true });
    };
  }, []);

  const handleKeyDown = (event: ReactKeyboardEvent<HTMLDialogElement>) => {
    onKeyDown?.(event);
    if (event.key !== 'Tab' || event.defaultPrevented) return;
    const items = focusableElements(dialog.current!);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const index = items.indexOf(document.activeElement as HTMLElement);
    if (event.shiftKey && index <= 0) {
      event.preventDefault();
      items[items.length - 1]!.focus();
    } else if (!event.shiftKey && (index === items.length - 1 || index === -1)) {
      event.preventDefault();
      items[0]!.focus();
    }
  };

  return (
    <dialog
      ref={dialog}
      className={cx('ui-modal', className)}
      aria-labelledby={labelledBy}
      onKeyDown={handleKeyDown}
      {...rest}
    >
      {children}
    </dialog>
  );
}
