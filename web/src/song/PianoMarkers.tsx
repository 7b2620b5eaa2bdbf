// Marker flags on the piano roll's ruler for the shown span: click to jump, drag to move, arrow
// keys to nudge, double-click to open the marker bar's editor.
import { useRef } from 'react';
import type { SongMarker } from '../domain/audio';
import { markerColour, timeText, visibleMarkers, withMarker } from '../domain/song/markers';
import { useMarkerDrag, type MarkerPreview } from './markerDrag';
import { timeFraction } from '../domain/timeAxis';

const NUDGE_SECONDS = 0.05;
const NUDGE_SHIFT_SECONDS = 1;

/** A nudged marker position: clamped to the song, to the millisecond. */
export function nudgedSeconds(seconds: number, direction: -1 | 1, large: boolean, duration: number): number {
  const moved = seconds + direction * (large ? NUDGE_SHIFT_SECONDS : NUDGE_SECONDS);
  return Math.round(Math.min(duration, Math.max(0, moved)) * 1000) / 1000;
}

export function PianoMarkers({
  markers, start, span, duration, enabled, preview, onPreview, onChange, onSeek,
}: {
  markers: readonly SongMarker[];
  start: number;
  span: number;
  duration: number;
  enabled: boolean;
  preview: MarkerPreview | null;
  onPreview: (preview: MarkerPreview | null) => void;
  onChange: (markers: SongMarker[]) => void;
  onSeek: (seconds: number) => void;
}) {
  const lane = useRef<HTMLDivElement | null>(null);
  const drag = useMarkerDrag({ markers, span, duration, enabled, onChange, onPreview });
  const laneWidth = () => lane.current?.getBoundingClientRect().width ?? 0;
  return (
    <div ref={lane} className="roll-marker-flags">
      {visibleMarkers(markers, start, span, preview).map((marker) => {
        const left = timeFraction(marker.seconds, start, span) * 100;
        const handlers = drag.handlers(marker, laneWidth);
        const tip = [marker.label, timeText(marker.seconds), `Drag to move, click to jump, double-click to edit${enabled ? ', arrow keys to nudge' : ''}`];
        return (
          <button
            key={marker.id}
            type="button"
            className="roll-marker-flag"
            data-dragging={drag.dragging === marker.id ? 'true' : undefined}
            aria-label={`Marker ${marker.label} at ${timeText(marker.seconds)}`}
            title={tip.join(' · ')}
            style={{
              left: `${left}%`,
              transform: left > 70 ? 'translateX(-100%)' : undefined,
              borderColor: markerColour(marker.label),
              ['--marker-colour' as string]: markerColour(marker.label),
            }}
            {...handlers}
            onKeyDown={(event) => {
              handlers.onKeyDown(event);
              if (!enabled || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') || event.ctrlKey || event.metaKey || event.altKey) return;
              event.preventDefault();
              event.stopPropagation();
              const seconds = nudgedSeconds(marker.seconds, event.key === 'ArrowLeft' ? -1 : 1, event.shiftKey, duration);
              if (seconds !== marker.seconds) onChange(withMarker(markers, { ...marker, seconds }));
            }}
            onClick={(event) => {
              if (!drag.clickAfterDrag(event)) onSeek(marker.seconds);
            }}
            onDoubleClick={(event) => {
              event.stopPropagation();
              if (drag.moving) return;
              window.dispatchEvent(new CustomEvent('varelune:edit-marker', { detail: marker.id }));
            }}
          >
            {marker.label}
          </button>
        );
      })}
    </div>
  );
}
