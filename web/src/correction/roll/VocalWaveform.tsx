// The waveform strip over the roll: click or drag to seek, drag the window's top edge to pan. The
// playhead and clock move on the elements themselves, so playback never re-renders the strip.
import { useEffect, useLayoutEffect, useMemo, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { formatClock } from '../../domain/format';
import { onGestureCancel } from '../../domain/pageEvents';
import { panStart, timeAtX, waveformPath, type Peak } from './view';

interface VocalWaveformProps {
  peaks: readonly Peak[];
  duration: number;
  viewStart: number;
  span: number;
  position: number;
  playing: boolean;
  currentPosition?: () => number;
  loopRange: { startSeconds: number; endSeconds: number } | null;
  enabled: boolean;
  onSeek: (seconds: number) => void;
  onPan: (start: number) => void;
  seekLabel?: string;
  label?: string;
  pictureLabel?: string;
}

const CLOCK_MARGIN_PX = 42;

type Drag =
  | { kind: 'seek'; pointerId: number; position: number }
  | { kind: 'pan'; pointerId: number; start: number; x: number };

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function VocalWaveform({
  peaks, duration, viewStart, span, position, playing, currentPosition, loopRange, enabled, onSeek, onPan,
  seekLabel = 'Vocal waveform seek',
  label = 'Unified vocal waveform',
  pictureLabel,
}: VocalWaveformProps) {
  const strip = useRef<HTMLDivElement>(null);
  const playhead = useRef<HTMLDivElement>(null);
  const clockText = useRef<HTMLSpanElement>(null);
  const drag = useRef<Drag | null>(null);
  const latest = useRef({ onSeek, onPan });
  latest.current = { onSeek, onPan };
  const d = duration > 0 ? duration : 0;
  const path = useMemo(() => waveformPath(peaks), [peaks]);
  const whole = d === 0 || span >= d - 1e-9;

  const place = (seconds: number) => {
    if (playhead.current === null || clockText.current === null) return;
    const percent = (d > 0 ? clamp(seconds / d, 0, 1) : 0) * 100;
    playhead.current.style.left = `${percent}%`;
    clockText.current.textContent = formatClock(seconds, { millis: false });
    // Kept inside the strip by the stylesheet: reading the strip's width here would make the
    // browser lay out the whole page again at every render of the roll and every playback frame.
    clockText.current.style.left = `clamp(${CLOCK_MARGIN_PX}px, ${percent}%, calc(100% - ${CLOCK_MARGIN_PX}px))`;
  };

  useLayoutEffect(() => {
    if (!playing) place(position);
  });

  useEffect(() => {
    if (!playing || currentPosition === undefined) return undefined;
    let frame = requestAnimationFrame(function tick() {
      place(currentPosition());
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playing, currentPosition, d]);

  // A cancelled drag puts back what the press found.
  const cancel = () => {
    const current = drag.current;
    if (current === null) return;
    drag.current = null;
    if (current.kind === 'seek') latest.current.onSeek(current.position);
    else latest.current.onPan(current.start);
  };
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  useEffect(() => {
    const stop = () => cancelRef.current();
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape' && drag.current !== null) stop();
    };
    const stopCancelling = onGestureCancel(stop);
    window.addEventListener('keydown', onKey);
    return () => {
      stopCancelling();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  useEffect(() => {
    if (!enabled) cancelRef.current();
  }, [enabled]);

  const timeAt = (clientX: number) => {
    const rect = strip.current?.getBoundingClientRect();
    return rect === undefined ? 0 : timeAtX(clientX, rect.left, rect.width, d);
  };

  const press = (kind: Drag['kind']) => (event: PointerEvent<HTMLElement>) => {
    if (!enabled || !event.isPrimary || event.button !== 0 || event.ctrlKey || event.metaKey || event.altKey) return;
    if (kind === 'pan' && whole) return;
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    if (kind === 'seek') {
      drag.current = { kind, pointerId: event.pointerId, position };
      onSeek(timeAt(event.clientX));
    } else {
      drag.current = { kind, pointerId: event.pointerId, start: viewStart, x: event.clientX };
      onPan(viewStart);
    }
  };

  const move = (event: PointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (current === null || current.pointerId !== event.pointerId) return;
    if (current.kind === 'seek') onSeek(timeAt(event.clientX));
    else onPan(panStart(current.start, event.clientX - current.x, strip.current?.clientWidth ?? 0, d, span));
  };

  const release = (event: PointerEvent<HTMLElement>) => {
    if (drag.current === null || drag.current.pointerId !== event.pointerId) return;
    move(event);
    drag.current = null;
  };

  const lostCapture = (event: PointerEvent<HTMLElement>) => {
    if (drag.current !== null && drag.current.pointerId === event.pointerId) cancel();
  };

  const seekKey = (event: KeyboardEvent<HTMLElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey || !enabled) return;
    const step = event.shiftKey ? 5 : 1;
    const next =
      event.key === 'ArrowRight' ? position + step
      : event.key === 'ArrowLeft' ? position - step
      : event.key === 'Home' ? 0
      : event.key === 'End' ? d
      : null;
    if (next === null) return;
    event.preventDefault();
    onSeek(clamp(next, 0, d));
  };

  const panKey = (event: KeyboardEvent<HTMLElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey || !enabled || whole) return;
    const next =
      event.key === 'ArrowRight' ? viewStart + 0.1 * span
      : event.key === 'ArrowLeft' ? viewStart - 0.1 * span
      : event.key === 'Home' ? 0
      : event.key === 'End' ? d - span
      : null;
    if (next === null) return;
    event.preventDefault();
    onPan(clamp(next, 0, Math.max(0, d - span)));
  };

  const handlers = { onPointerMove: move, onPointerUp: release, onPointerCancel: lostCapture, onLostPointerCapture: lostCapture };
  const loop =
    loopRange === null || d === 0
      ? null
      : { left: clamp(loopRange.startSeconds / d, 0, 1), right: clamp(loopRange.endSeconds / d, 0, 1) };
  return (
    <div className="vocal-overview" ref={strip} role="group" aria-label={label}>
      <svg
        className="vocal-overview-wave"
        viewBox={`0 0 ${Math.max(1, peaks.length)} 40`}
        preserveAspectRatio="none"
        role="img"
        aria-label={pictureLabel ?? (peaks.length === 0 ? 'Preparing vocal waveform' : 'Original vocal waveform')}
      >
        <line className="vocal-overview-zero" x1={0} x2={Math.max(1, peaks.length)} y1={20} y2={20} />
        <path className="vocal-overview-path" d={path} />
      </svg>
      {loop === null ? null : (
        <div className="vocal-overview-loop" style={{ left: `${loop.left * 100}%`, width: `${(loop.right - loop.left) * 100}%` }} />
      )}
      <button
        type="button"
        className="vocal-waveform-seek"
        role="slider"
        aria-label={seekLabel}
        aria-valuemin={0}
        aria-valuemax={d}
        aria-valuenow={clamp(position, 0, d)}
        aria-valuetext={`${formatClock(position, { millis: false })} of ${formatClock(d, { millis: false })}`}
        title="Click or drag the waveform to seek. Arrow keys move one second; Shift moves five."
        disabled={!enabled}
        onPointerDown={press('seek')}
        onKeyDown={seekKey}
        {...handlers}
      />
      <div
        className="vocal-overview-window"
        style={{ left: `${d > 0 ? (viewStart / d) * 100 : 0}%`, width: `${d > 0 ? Math.min(1, span / d) * 100 : 100}%` }}
      >
        <button
          type="button"
          className="vocal-overview-grab"
          role="slider"
          aria-label="Piano-roll view"
          aria-valuemin={0}
          aria-valuemax={Math.max(0, d - span)}
          aria-valuenow={viewStart}
          aria-valuetext={`${formatClock(viewStart, { millis: false })} to ${formatClock(viewStart + span, { millis: false })}`}
          title="Drag this top edge to pan the piano roll. Use the zoom buttons to change its width."
          disabled={!enabled || whole}
          onPointerDown={press('pan')}
          onKeyDown={panKey}
          {...handlers}
        >
          ⋮⋮
        </button>
      </div>
      <div className="vocal-overview-playhead" ref={playhead} />
      <span className="vocal-overview-clock mono" ref={clockText} />
    </div>
  );
}
