// A popover above the page: placed beside its anchor (or at a point), kept in view, dismissed by
// outside presses, focus leaving, Escape or its anchor disappearing, with focus returned after.
import {
  createContext,
  useContext,
  useLayoutEffect,
  useRef,
  useState,
  type HTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { cx } from './classNames';
import { focusableElements } from './keyboard';
import {
  closeLayer,
  layerContains,
  newLayerEntry,
  openLayer,
  playExitFade,
  type LayerEntry,
} from './layers';
import { placeFloating, visibleViewport, type Align, type Box, type Placement } from './placement';

type DismissReason = 'outside' | 'focus-out' | 'escape' | 'anchor-hidden';

interface FloatingLayerProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  anchorRef?: RefObject<HTMLElement | null>;
  point?: { x: number; y: number };
  align?: Align;
  onDismiss: (reason: DismissReason) => void;
  focus?: 'none' | 'first' | 'container';
  dismissOnBlur?: boolean;
  keyboardNavigation?: boolean;
  heightLimit?: number;
  className?: string;
  children: ReactNode;
}

/** The layer a nested layer registers with, so using the child never dismisses the parent. */
const ParentLayer = createContext<LayerEntry | null>(null);

const ANCHOR_GAP = 6;
const VIEWPORT_INSET = 16;

function outsideViewport(box: DOMRect, viewport: Box): boolean {
  return (
    box.bottom <= viewport.top ||
    box.top >= viewport.top + viewport.height ||
    box.right <= viewport.left ||
    box.left >= viewport.left + viewport.width
  );
}

function layerHost(anchor: HTMLElement | null): HTMLElement {
  // A modal dialog sits in the top layer: a layer drawn into the body would end up beneath it.
  const start = anchor ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
  return start?.closest<HTMLElement>('dialog[open]') ?? document.body;
}

/** The first element a keyboard user reaches after the anchor, outside the layer. */
function focusAfter(anchor: HTMLElement, entry: LayerEntry): void {
  const next = focusableElements(document.body).find(
    (element) =>
      !anchor.contains(element) &&
      !layerContains(entry, element) &&
      (anchor.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0,
  );
  next?.focus();
}

export function FloatingLayer({
  anchorRef,
  point,
  align = 'start',
  onDismiss,
  focus = 'none',
  dismissOnBlur = false,
  keyboardNavigation = false,
  heightLimit,
  className,
  children,
  onKeyDown,
  ...rest
}: FloatingLayerProps) {
  const parent = useContext(ParentLayer);
  const [entry] = useState(() => newLayerEntry(parent));
  const [host] = useState(() => layerHost(anchorRef?.current ?? null));
  const element = useRef<HTMLDivElement>(null);
  const dismissRef = useRef<(reason: DismissReason) => void>(() => {});
  // The listeners live as long as the layer; they read the latest props through this.
  const latest = useRef({ onDismiss, point, align, heightLimit, focus, dismissOnBlur });
  latest.current = { onDismiss, point, align, heightLimit, focus, dismissOnBlur };

  useLayoutEffect(() => {
    const layer = element.current!;
    const anchor = anchorRef?.current ?? null;
    const remembered = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    entry.element = layer;
    let dismissing = false;
    const dismiss = (reason: DismissReason) => {
      // One gesture can report twice (Tab out also moves focus out); tell the owner once.
      if (dismissing) return;
      dismissing = true;
      queueMicrotask(() => {
        dismissing = false;
      });
      latest.current.onDismiss(reason);
    };
    dismissRef.current = dismiss;
    entry.onEscape = () => {
      anchor?.focus({ preventScroll: true });
      dismiss('escape');
    };
    openLayer(entry);

    let placed: Placement | null = null;
    let frame = 0;
    const place = () => {
      frame = 0;
      const viewport = visibleViewport();
      let anchorBox: Box;
      if (anchor !== null) {
        const box = anchor.getBoundingClientRect();
        if (!anchor.isConnected || anchor.getClientRects().length === 0 || outsideViewport(box, viewport)) {
          dismiss('anchor-hidden');
          return;
        }
        anchorBox = box;
      } else {
        const at = latest.current.point ?? { x: 0, y: 0 };
        anchorBox = { left: at.x, top: at.y, width: 0, height: 0 };
      }
      const limit = latest.current.heightLimit ?? Infinity;
      layer.style.maxWidth = `${viewport.width - VIEWPORT_INSET}px`;
      layer.style.maxHeight = `${Math.min(limit, viewport.height - VIEWPORT_INSET)}px`;
      const next = placeFloating(
        anchorBox,
        { width: layer.offsetWidth, height: layer.offsetHeight },
        viewport,
        latest.current.align,
        anchor === null ? 0 : ANCHOR_GAP,
      );
      if (placed !== null && next.left === placed.left && next.top === placed.top && next.side === placed.side) {
        return;
      }
      const first = placed === null;
      placed = next;
      layer.style.left = `${next.left}px`;
      layer.style.top = `${next.top}px`;
      layer.dataset.side = next.side;
      if (first) {
        layer.dataset.placed = 'true';
        if (latest.current.focus === 'first') (focusableElements(layer)[0] ?? layer).focus({ preventScroll: true });
        else if (latest.current.focus === 'container') layer.focus({ preventScroll: true });
      }
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(place);
    };

    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (layerContains(entry, target) || (anchor !== null && anchor.contains(target))) return;
      dismiss('outside');
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!latest.current.dismissOnBlur) return;
      const target = event.target as Node | null;
      if (layerContains(entry, target) || (anchor !== null && anchor.contains(target))) return;
      dismiss('focus-out');
    };
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && layerContains(entry, event.target)) return;
      schedule();
    };
    const resizes = new ResizeObserver(schedule);
    resizes.observe(layer);
    if (anchor !== null) resizes.observe(anchor);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('scroll', onScroll, true);
    addEventListener('resize', schedule);
    visualViewport?.addEventListener('resize', schedule);
    visualViewport?.addEventListener('scroll', schedule);
    place();

    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      resizes.disconnect();
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('scroll', onScroll, true);
      removeEventListener('resize', schedule);
      visualViewport?.removeEventListener('resize', schedule);
      visualViewport?.removeEventListener('scroll', schedule);
      playExitFade(layer, 'menu');
      closeLayer(entry);
      if (layer.contains(document.activeElement) && remembered?.isConnected) {
        remembered.focus({ preventScroll: true });
      }
    };
    // The layer's identity is its mount: props are read through `latest`.
  }, []);

  const handleKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    const layer = element.current;
    // Keys from a nested layer bubble here through the React tree; they are not ours.
    if (!keyboardNavigation || event.defaultPrevented || layer === null || !layer.contains(event.target as Node)) {
      return;
    }
    const items = focusableElements(layer);
    const index = items.indexOf(document.activeElement as HTMLElement);
    const anchor = anchorRef?.current ?? null;
    if (event.key === 'Tab') {
      event.preventDefault();
      if (event.shiftKey) {
        if (index > 0) items[index - 1]!.focus();
        else {
          anchor?.focus();
          dismissRef.current('focus-out');
        }
      } else if (index < items.length - 1) {
        items[index + 1]!.focus();
      } else {
        if (anchor !== null) focusAfter(anchor, entry);
        dismissRef.current('focus-out');
      }
      return;
    }
    if (!(event.target instanceof HTMLButtonElement) || items.length === 0) return;
    let next: number;
    switch (event.key) {
      case 'ArrowDown':
        next = (index + 1) % items.length;
        break;
      case 'ArrowUp':
        next = (index - 1 + items.length) % items.length;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = items.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    items[next]!.focus();
  };

  return createPortal(
    <ParentLayer.Provider value={entry}>
      <div
        ref={element}
        tabIndex={-1}
        className={cx('floating-layer', className)}
        onKeyDown={handleKeyDown}
        {...rest}
      >
        {children}
      </div>
    </ParentLayer.Provider>,
    host,
  );
}
