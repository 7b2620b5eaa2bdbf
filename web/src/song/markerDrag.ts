// Dragging a marker flag, shared by the marker bar and the piano roll's ruler: the move starts past
// the click distance, the following click is swallowed, and Escape, a cancelled pointer, lost
// capture, window blur or a cancelled gesture end it without a change.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import type { SongMarker } from '../domain/audio';
import { onGestureCancel } from '../domain/pageEvents';
import { dragSeconds, withMarker } from '../domain/song/markers';

export interface MarkerPreview {
  id: string;
  seconds: number;
}

interface Drag {
  id: string;
  seconds: number;
  x: number;
  width: number;
  pointerId: number;
  live: number | null;
}

export function useMarkerDrag({
  markers, span, duration, enabled, onChange, onPreview,
}: {
  markers: readonly SongMarker[];
  span: number;
  duration: number;
  enabled: boolean;
  onChange: (markers: SongMarker[]) => void;
  /** Told the dragged marker's live position, and null when the drag ends. */
  onPreview?: (preview: MarkerPreview | null) => void;
}) {
  const [drag, setDragState] = useState<Drag | null>(null);
  const swallowClick = useRef(false);
  const previewRef = useRef(onPreview);
  previewRef.current = onPreview;
  const setDrag = (next: Drag | null) => {
    setDragState(next);
    previewRef.current?.(next === null || next.live === null ? null : { id: next.id, seconds: next.live });
  };
  const cancelRef = useRef(() => setDrag(null));
  cancelRef.current = () => {
    if (drag !== null) setDrag(null);
  };

  useEffect(() => onGestureCancel(() => cancelRef.current()), []);

  const preview: MarkerPreview | null = drag === null || drag.live === null ? null : { id: drag.id, seconds: drag.live };

  /** The pointer and key handlers of one flag; `laneWidth` measures the lane the flag moves along. */
  const handlers = (marker: SongMarker, laneWidth: () => number) => ({
    onPointerDown: (event: PointerEvent<HTMLElement>) => {
      // The flag's own press never reaches the lane below it (seek, loop range).
      event.stopPropagation();
      if (!enabled || event.button !== 0 || !event.isPrimary) return;
      const width = laneWidth();
      if (!(width > 0)) return;
      event.currentTarget.setPointerCapture?.(event.pointerId);
      setDrag({ id: marker.id, seconds: marker.seconds, x: event.clientX, width, pointerId: event.pointerId, live: null });
    },
    onPointerMove: (event: PointerEvent<HTMLElement>) => {
      if (drag === null || drag.id !== marker.id || drag.pointerId !== event.pointerId) return;
      event.stopPropagation();
      const live = dragSeconds(drag, event.clientX, span, duration);
      if (live !== null || drag.live !== null) setDrag({ ...drag, live: live ?? drag.seconds });
    },
    onPointerUp: (event: PointerEvent<HTMLElement>) => {
      if (drag === null || drag.id !== marker.id || drag.pointerId !== event.pointerId) return;
      event.stopPropagation();
      if (drag.live !== null) {
        swallowClick.current = true;
        if (drag.live !== drag.seconds) onChange(withMarker(markers, { ...marker, seconds: drag.live }));
      }
      setDrag(null);
    },
    onPointerCancel: () => cancelRef.current(),
    onLostPointerCapture: () => cancelRef.current(),
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.key === 'Escape' && drag !== null) {
        event.stopPropagation();
        setDrag(null);
      }
    },
  });

  /** Whether a click is the tail of a drag and must not seek; clears the mark. */
  const clickAfterDrag = (event?: MouseEvent) => {
    event?.stopPropagation();
    const swallowed = swallowClick.current;
    swallowClick.current = false;
    return swallowed;
  };

  return { preview, dragging: drag?.id ?? null, moving: drag !== null && drag.live !== null, handlers, clickAfterDrag };
}
