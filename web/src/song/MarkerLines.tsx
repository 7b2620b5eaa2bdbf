// The song's markers as lines across the roll's pitch lanes.
import type { SongMarker } from '../domain/audio';
import { markerColour, visibleMarkers } from '../domain/song/markers';
import { timePercent } from '../domain/timeAxis';

/** One dashed line per shown marker across the pitch lanes; the dragged one solid at its live place. */
export function MarkerLines({ markers, start, span, preview = null }: {
  markers: readonly SongMarker[];
  start: number;
  span: number;
  preview?: { id: string; seconds: number } | null;
}) {
  return (
    <>
      {visibleMarkers(markers, start, span, preview).map((marker) => (
        <span
          key={marker.id}
          className="marker-line"
          aria-hidden="true"
          style={{
            position: 'absolute', top: 0, bottom: 0, left: timePercent(marker.seconds, start, span),
            borderLeft: `1px ${preview?.id === marker.id ? 'solid' : 'dashed'} ${markerColour(marker.label)}`, opacity: 0.75, pointerEvents: 'none',
          }}
        />
      ))}
    </>
  );
}
