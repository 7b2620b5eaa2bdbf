// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { RollGestures, wheelPan, zoomAtPoint, type RollView } from './gestures';

// The plot sits right of 48 px of lane labels: 900 px wide, 180 px high.
const RECT = { left: 48, top: 0, width: 900, height: 180 };
const BOUNDS = { low: 40, high: 80 };
const VIEW: RollView = { time: { start: 0, span: 60 }, pitch: { low: 55, high: 64 } };

let disposers: (() => void)[] = [];
afterEach(() => {
  for (const dispose of disposers.splice(0)) dispose();
});

function attach(view: RollView, rect: typeof RECT | null = RECT, duration = 60) {
  const element = document.createElement('div');
  document.body.append(element);
  const changes: RollView[] = [];
  let interrupts = 0;
  const gestures = new RollGestures(element, {
    duration,
    bounds: BOUNDS,
    view,
    plotRect: () => rect,
    onChange: (next) => changes.push(next),
    onInterrupt: () => {
      interrupts += 1;
    },
  });
  disposers.push(() => {
    gestures.dispose();
    element.remove();
  });
  const wheel = (init: WheelEventInit) => {
    // Real wheel events refuse non-finite deltas in their constructor; a forged one can still carry them.
    const { deltaY, ...rest } = init;
    const event = new WheelEvent('wheel', { cancelable: true, bubbles: true, ...rest });
    if (deltaY !== undefined) Object.defineProperty(event, 'deltaY', { value: deltaY });
    element.dispatchEvent(event);
    return event.defaultPrevented;
  };
  return { changes, wheel, interrupts: () => interrupts };
}

describe('RollGestures', () => {
  it('zooms time out by e about the pointer with ctrl+wheel 100', () => {
    const { changes, wheel } = attach({ ...VIEW, time: { start: 10, span: 10 } });
    // The pointer at 40 % of the plot: 14 s stays under it.
    expect(wheel({ deltaY: 100, ctrlKey: true, clientX: 48 + 360, clientY: 90 })).toBe(true);
    const { time } = changes[0]!;
    expect(time.span).toBeCloseTo(10 * Math.E, 9);
    expect(time.start + 0.4 * time.span).toBeCloseTo(14, 9);
  });

  it('zooms pitch instead over the lane labels', () => {
    const { changes, wheel } = attach(VIEW);
    wheel({ deltaY: 100, ctrlKey: true, clientX: 20, clientY: 90 });
    expect(changes[0]!.time).toEqual(VIEW.time);
    expect(changes[0]!.pitch.high - changes[0]!.pitch.low + 1).toBeCloseTo(Math.min(41, 10 * Math.E), 9);
  });

  it('pans a zoomed-in view sideways and leaves a whole view to the page', () => {
    const zoomed = attach({ ...VIEW, time: { start: 10, span: 10 } });
    expect(zoomed.wheel({ deltaX: 90, clientX: 400 })).toBe(true);
    expect(zoomed.changes[0]!.time).toEqual({ start: 11, span: 10 });
    const whole = attach({ time: { start: 0, span: 60 }, pitch: BOUNDS });
    expect(whole.wheel({ deltaX: 90, deltaY: 50, clientX: 400 })).toBe(false);
    expect(whole.changes).toEqual([]);
  });

  it('counts a line as 16 px and turns a shifted wheel sideways', () => {
    const { changes, wheel } = attach({ time: { start: 10, span: 9 }, pitch: BOUNDS });
    wheel({ deltaY: 3, deltaMode: 1, shiftKey: true, clientX: 400 });
    expect(changes[0]!.time.start).toBeCloseTo(10 + (48 / 900) * 9, 9);
  });

  const ignored: [string, WheelEventInit, typeof RECT | null][] = [
    ['a non-finite delta', { deltaY: Number.NaN, ctrlKey: true }, RECT],
    ['a zero-width plot', { deltaY: 100, ctrlKey: true }, { ...RECT, width: 0 }],
    ['no plot yet', { deltaY: 100, ctrlKey: true }, null],
  ];
  it.each(ignored)('ignores %s', (_name, init, rect) => {
    const { changes, wheel } = attach(VIEW, rect);
    expect(wheel(init)).toBe(false);
    expect(changes).toEqual([]);
  });

  it('ends a pointer gesture on every wheel', () => {
    const { wheel, interrupts } = attach(VIEW);
    wheel({ deltaY: 10, clientX: 400 });
    expect(interrupts()).toBe(1);
  });
});

describe('view moves', () => {
  it('keeps the pitch under the pointer when zooming pitch', () => {
    const next = zoomAtPoint(VIEW, 60, BOUNDS, RECT, 0.5, 400, 45, true);
    // 75 % up a 10-lane view from 54.5: 62 stays 75 % up.
    const lanes = next.pitch.high - next.pitch.low + 1;
    expect(next.pitch.low - 0.5 + lanes * 0.75).toBeCloseTo(62, 9);
    expect(lanes).toBe(5);
  });

  it('ignores a factor that is not positive', () => {
    expect(zoomAtPoint(VIEW, 60, BOUNDS, RECT, 0, 400, 45, false)).toBe(VIEW);
    expect(zoomAtPoint(VIEW, 60, BOUNDS, RECT, Number.POSITIVE_INFINITY, 400, 45, false)).toBe(VIEW);
  });

  it('pans pitch down for a downward wheel', () => {
    expect(wheelPan(VIEW, 60, BOUNDS, RECT, 0, 36)!.pitch).toEqual({ low: 53, high: 62 });
  });
});
