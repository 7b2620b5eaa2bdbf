// Wheel, trackpad and pinch on the roll's timeline: zoom about the pointer and pan only an axis
// that is zoomed in, so a page that shows everything keeps its own scrolling.
import type { Rect } from './lanes';
import { clampPitchView, clampTimeView, type PitchView, type TimeView } from './view';

export interface RollView {
  time: TimeView;
  pitch: PitchView;
}

interface RollGestureInputs {
  duration: number;
  bounds: PitchView;
  view: RollView;
  /** The plot's screen rectangle, or null before it is laid out. */
  plotRect: () => Rect | null;
  onChange: (view: RollView) => void;
  /** Any wheel or pinch ends a pointer gesture of the roll without an edit. */
  onInterrupt?: () => void;
}

const LINE_PIXELS = 16;
const ZOOM_RATE = 0.01;
const ZOOM_LIMIT = 300;
const SAME = 1e-9;

/** WebKit's trackpad pinch events; Chromium sends a pinch as ctrl+wheel instead. */
interface GestureEvent extends UIEvent {
  scale: number;
  clientX?: number;
  clientY?: number;
  shiftKey?: boolean;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function lanes(view: PitchView): number {
  return view.high - view.low + 1;
}

function sameView(a: RollView, b: RollView): boolean {
  return (
    Math.abs(a.time.start - b.time.start) <= SAME &&
    Math.abs(a.time.span - b.time.span) <= SAME &&
    Math.abs(a.pitch.low - b.pitch.low) <= SAME &&
    Math.abs(a.pitch.high - b.pitch.high) <= SAME
  );
}

function usable(rect: Rect | null): rect is Rect {
  return rect !== null && rect.width > 0 && rect.height > 0;
}

/** The zoom factor a wheel's vertical delta (in pixels) asks for; out is above 1. */
function wheelZoomFactor(deltaY: number): number {
  return Math.exp(clamp(deltaY, -ZOOM_LIMIT, ZOOM_LIMIT) * ZOOM_RATE);
}

/** The view zoomed by `factor` about a screen point, keeping what is under the pointer there. */
export function zoomAtPoint(
  view: RollView,
  duration: number,
  bounds: PitchView,
  rect: Rect,
  factor: number,
  x: number,
  y: number,
  vertical: boolean,
): RollView {
  if (!(Number.isFinite(factor) && factor > 0) || !usable(rect)) return view;
  if (vertical) {
    const count = lanes(view.pitch);
    const boundCount = lanes(bounds);
    const t = 1 - clamp((y - rect.top) / rect.height, 0, 1);
    const pitch = view.pitch.low - 0.5 + count * t;
    const next = clamp(count * factor, Math.min(5, boundCount), boundCount);
    const low = clamp(pitch - next * t + 0.5, bounds.low, bounds.high - next + 1);
    return { time: view.time, pitch: clampPitchView(bounds, low, next) };
  }
  const f = clamp((x - rect.left) / rect.width, 0, 1);
  const time = view.time.start + view.time.span * f;
  const span = clampTimeView(duration, 0, view.time.span * factor).span;
  return { time: clampTimeView(duration, time - span * f, span), pitch: view.pitch };
}

/** The view a plain wheel pans to, or null when neither axis can pan and the page should scroll. */
export function wheelPan(
  view: RollView,
  duration: number,
  bounds: PitchView,
  rect: Rect,
  deltaX: number,
  deltaY: number,
): RollView | null {
  const timeCanPan = view.time.span < duration - SAME && deltaX !== 0;
  const pitchCanPan = lanes(view.pitch) < lanes(bounds) - SAME && deltaY !== 0;
  if (!timeCanPan && !pitchCanPan) return null;
  const time = timeCanPan
    ? clampTimeView(duration, view.time.start + (deltaX / rect.width) * view.time.span, view.time.span)
    : view.time;
  const count = lanes(view.pitch);
  const pitch = pitchCanPan ? clampPitchView(bounds, view.pitch.low - (deltaY / rect.height) * count, count) : view.pitch;
  return { time, pitch };
}

export class RollGestures {
  private inputs: RollGestureInputs;
  private last: RollView;
  private pinch: { scale: number; x: number; y: number; vertical: boolean } | null = null;
  private pointer = { x: 0, y: 0 };
  private readonly element: HTMLElement;

  constructor(element: HTMLElement, inputs: RollGestureInputs) {
    this.element = element;
    this.inputs = inputs;
    this.last = inputs.view;
    const options = { passive: false } as const;
    element.addEventListener('wheel', this.onWheel, options);
    element.addEventListener('pointermove', this.onPointerMove, options);
    element.addEventListener('pointercancel', this.stopPinch, options);
    element.addEventListener('gesturestart', this.onGestureStart as EventListener, options);
    element.addEventListener('gesturechange', this.onGestureChange as EventListener, options);
    element.addEventListener('gestureend', this.onGestureEnd as EventListener, options);
    window.addEventListener('blur', this.stopPinch);
    document.addEventListener('gestureend', this.stopPinch);
  }

  /** Takes the owner's latest values; a different view, duration or bounds drops a running pinch. */
  update(inputs: RollGestureInputs): void {
    const previous = this.inputs;
    this.inputs = inputs;
    const moved =
      !sameView(inputs.view, this.last) ||
      inputs.duration !== previous.duration ||
      inputs.bounds.low !== previous.bounds.low ||
      inputs.bounds.high !== previous.bounds.high;
    if (moved) {
      this.last = inputs.view;
      this.pinch = null;
    }
  }

  dispose(): void {
    const element = this.element;
    element.removeEventListener('wheel', this.onWheel);
    element.removeEventListener('pointermove', this.onPointerMove);
    element.removeEventListener('pointercancel', this.stopPinch);
    element.removeEventListener('gesturestart', this.onGestureStart as EventListener);
    element.removeEventListener('gesturechange', this.onGestureChange as EventListener);
    element.removeEventListener('gestureend', this.onGestureEnd as EventListener);
    window.removeEventListener('blur', this.stopPinch);
    document.removeEventListener('gestureend', this.stopPinch);
  }

  private report(view: RollView): void {
    const last = this.last;
    if (
      view.time.start === last.time.start &&
      view.time.span === last.time.span &&
      view.pitch.low === last.pitch.low &&
      view.pitch.high === last.pitch.high
    ) {
      return;
    }
    this.last = view;
    this.inputs.onChange(view);
  }

  private readonly onPointerMove = (event: PointerEvent): void => {
    this.pointer = { x: event.clientX, y: event.clientY };
  };

  private readonly onWheel = (event: WheelEvent): void => {
    const rect = this.inputs.plotRect();
    if (!Number.isFinite(event.deltaX) || !Number.isFinite(event.deltaY) || !usable(rect)) return;
    this.inputs.onInterrupt?.();
    if (this.pinch !== null) {
      event.preventDefault();
      return;
    }
    const across = event.deltaMode === 1 ? LINE_PIXELS : event.deltaMode === 2 ? rect.width : 1;
    const down = event.deltaMode === 1 ? LINE_PIXELS : event.deltaMode === 2 ? rect.height : 1;
    let dx = event.deltaX * across;
    let dy = event.deltaY * down;
    const { duration, bounds } = this.inputs;
    if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      const vertical = event.shiftKey || event.clientX < rect.left;
      this.report(zoomAtPoint(this.last, duration, bounds, rect, wheelZoomFactor(dy), event.clientX, event.clientY, vertical));
      return;
    }
    if (event.shiftKey && Math.abs(dy) > Math.abs(dx)) {
      dx = dy;
      dy = 0;
    }
    const next = wheelPan(this.last, duration, bounds, rect, dx, dy);
    if (next === null) return;
    event.preventDefault();
    this.report(next);
  };

  private readonly onGestureStart = (event: GestureEvent): void => {
    const rect = this.inputs.plotRect();
    if (!usable(rect)) return;
    event.preventDefault();
    const x = event.clientX ?? this.pointer.x;
    const y = event.clientY ?? this.pointer.y;
    this.inputs.onInterrupt?.();
    this.pinch = { scale: 1, x, y, vertical: event.shiftKey === true || x < rect.left };
  };

  private readonly onGestureChange = (event: GestureEvent): void => {
    const pinch = this.pinch;
    const rect = this.inputs.plotRect();
    if (pinch === null || !usable(rect)) return;
    event.preventDefault();
    if (!(Number.isFinite(event.scale) && event.scale > 0)) return;
    const factor = pinch.scale / event.scale;
    pinch.scale = event.scale;
    const { duration, bounds } = this.inputs;
    this.report(zoomAtPoint(this.last, duration, bounds, rect, factor, pinch.x, pinch.y, pinch.vertical));
  };

  private readonly onGestureEnd = (event: GestureEvent): void => {
    if (this.pinch !== null) event.preventDefault();
    this.pinch = null;
  };

  private readonly stopPinch = (): void => {
    this.pinch = null;
  };
}
