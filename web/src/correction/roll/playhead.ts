// The roll's playhead on its own canvas: painted on every animation frame while the song plays,
// with the view kept around it when following, and painted again while stopped only when what it
// shows changes.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import type { PianoRollTransport } from './rollTypes';
import { centreTimeView, drawPlayhead, type TimeView } from './view';
import type { Viewport } from './viewport';

/** Paints into `canvas` where `transport` stands in the viewport's span of a song `duration` long. */
export function useRollPlayhead(
  canvas: RefObject<HTMLCanvasElement | null>,
  transport: Pick<PianoRollTransport, 'playing' | 'auditioning' | 'positionSeconds' | 'currentPosition'>,
  viewport: Pick<Viewport, 'timeView' | 'follow' | 'setTimeChoice'>,
  duration: number | null,
): void {
  const { playing, positionSeconds, currentPosition } = transport;
  const { timeView, setTimeChoice } = viewport;
  // An audition plays the edited notes just where the user edits them: centring its playhead
  // would carry the view off them, so the view holds still and the playhead moves across it.
  const follow = viewport.follow && transport.auditioning !== true;
  const playheadFraction = (at: number, view: TimeView): number | null => {
    if (duration === null || at < view.start || at > view.start + view.span) return null;
    const centred = playing && follow && view.start > 0 && view.start + view.span < duration;
    return centred ? 0.5 : (at - view.start) / view.span;
  };
  // The canvas's box as its size observer last saw it: measuring it at every paint would force a
  // layout of the whole page right after each commit of the roll. A canvas just made has none yet,
  // and is painted by its observer, which measures it once the frame's layout is done anyway:
  // measuring it in the commit that made it (an opened song's whole studio) would force that
  // layout inside the commit.
  const playheadBox = useRef<{ width: number; height: number } | null>(null);
  // What the stopped playhead was last painted with: a render that changes none of it leaves it.
  const stillPainted = useRef<{ fraction: number | null; width: number; height: number; ratio: number; theme: string | null } | null>(null);
  const paint = (fraction: number | null) => {
    const element = canvas.current;
    const observed = observedPlayhead.current?.element === element;
    const box = playheadBox.current ?? (observed ? null : element?.getBoundingClientRect());
    if (element === null || box === null || box === undefined) return;
    const context = element.getContext?.('2d') ?? null;
    if (context === null) return;
    const ratio = window.devicePixelRatio || 1;
    element.width = Math.max(1, Math.round(box.width * ratio));
    element.height = Math.max(1, Math.round(box.height * ratio));
    const colour = getComputedStyle(element).getPropertyValue('--playhead').trim() || '#ffbe55';
    drawPlayhead(context, element.width, element.height, fraction, colour, ratio);
  };
  const paintStill = (fraction: number | null) => {
    const box = playheadBox.current;
    const ratio = window.devicePixelRatio || 1;
    const theme = document.documentElement.getAttribute('data-theme');
    const last = stillPainted.current;
    if (box !== null && last !== null && last.fraction === fraction && last.width === box.width && last.height === box.height && last.ratio === ratio && last.theme === theme) return;
    paint(fraction);
    stillPainted.current = box === null ? null : { fraction, width: box.width, height: box.height, ratio, theme };
  };
  const repaintStill = useRef(() => {});
  repaintStill.current = () => {
    if (!playing) paintStill(playheadFraction(positionSeconds, timeView));
  };
  const observedPlayhead = useRef<{ element: HTMLCanvasElement; observer: ResizeObserver } | null>(null);
  useLayoutEffect(() => {
    const element = canvas.current;
    if (observedPlayhead.current?.element === element) return;
    observedPlayhead.current?.observer.disconnect();
    observedPlayhead.current = null;
    playheadBox.current = null;
    stillPainted.current = null;
    if (element === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const { width, height } = element.getBoundingClientRect();
      playheadBox.current = { width, height };
      repaintStill.current();
    });
    observedPlayhead.current = { element, observer };
    observer.observe(element);
  });
  useEffect(() => () => observedPlayhead.current?.observer.disconnect(), []);
  useLayoutEffect(() => {
    if (playing) stillPainted.current = null;
    else paintStill(playheadFraction(positionSeconds, timeView));
  });
  const followState = useRef({ follow, timeView, duration });
  followState.current = { follow, timeView, duration };
  useEffect(() => {
    if (!playing || currentPosition === undefined) return undefined;
    const read = currentPosition;
    let frame = requestAnimationFrame(function tick() {
      const at = read();
      const state = followState.current;
      let current = state.timeView;
      if (state.follow && state.duration !== null && current.span < state.duration) {
        const next = centreTimeView(state.duration, at, current.span);
        if (Math.abs(next.start - current.start) > 1e-6) {
          current = next;
          state.timeView = next;
          setTimeChoice(next);
        }
      }
      paint(playheadFraction(at, current));
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
    // Started and stopped with playback only: each frame reads the latest view and choice.
  }, [playing, currentPosition]);
}
