// Song markers: named places in the song, their order and colour, the sections they make and the
// rules a restored or edited list must keep.
import type { SongMarker } from '../audio';

export const MAX_MARKERS = 500;
export const MAX_MARKER_LABEL = 80;
/** A pointer travelling this far or less is a click, not a drag. */
const DRAG_THRESHOLD_PX = 4;
export const MARKER_EDIT_ERROR = 'Enter a name and a time within the song.';

interface SongSection {
  id: string;
  label: string;
  seconds: number;
}

/** Hue 0–359 from the label, so one name always gets one colour whatever its case or spacing. */
export function markerHue(label: string): number {
  let hash = 2166136261;
  for (const character of label.trim().toLowerCase()) {
    hash ^= character.codePointAt(0)!;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash >>> 0) % 360;
}

export function markerColour(label: string): string {
  return `hsl(${markerHue(label)} 58% 62%)`;
}

/** A marker's row in lists: a darker tone of its flag's hue. */
export function markerRowColour(label: string): string {
  return `hsl(${markerHue(label)} 65% 40%)`;
}

export function sortMarkers(markers: readonly SongMarker[]): SongMarker[] {
  return [...markers].sort((a, b) => a.seconds - b.seconds || a.id.localeCompare(b.id));
}

/** The editor's check: the trimmed name and the position, or null when they cannot be saved. */
export function checkMarkerEdit(name: string, position: number, duration: number): { label: string; seconds: number } | null {
  const label = name.trim();
  if (label === '' || label.length > MAX_MARKER_LABEL) return null;
  if (!Number.isFinite(position) || position < 0 || position > duration) return null;
  return { label, seconds: position };
}

/** The list with one marker replaced (or added), in order. */
export function withMarker(markers: readonly SongMarker[], marker: SongMarker): SongMarker[] {
  return sortMarkers([...markers.filter((entry) => entry.id !== marker.id), marker]);
}

export function withoutMarker(markers: readonly SongMarker[], id: string): SongMarker[] {
  return markers.filter((entry) => entry.id !== id);
}

let fallbackCounter = 0;

export function newMarkerId(): string {
  const crypto = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (crypto?.randomUUID !== undefined) return crypto.randomUUID();
  fallbackCounter += 1;
  return `marker-${Date.now()}-${fallbackCounter}`;
}

/** Sections: "Before …" when the first marker lies after 0.5 s, then one per marker. */
export function sectionsFromMarkers(markers: readonly SongMarker[]): SongSection[] {
  const sorted = [...markers].sort((a, b) => a.seconds - b.seconds);
  const sections: SongSection[] = [];
  const first = sorted[0];
  if (first !== undefined && first.seconds > 0.5) {
    sections.push({ id: 'song-start', label: `Before ${first.label.trim() === '' ? 'the first marker' : first.label}`, seconds: 0 });
  }
  sorted.forEach((marker, index) => {
    sections.push({ id: marker.id, label: marker.label.trim() === '' ? `Marker ${index + 1}` : marker.label, seconds: marker.seconds });
  });
  return sections;
}

/** The marker to jump to from the playhead: next later than it + 20 ms, previous earlier than it − 20 ms. */
export function adjacentMarker(markers: readonly SongMarker[], playhead: number, direction: 'next' | 'previous'): SongMarker | null {
  const sorted = sortMarkers(markers);
  if (direction === 'next') return sorted.find((marker) => marker.seconds > playhead + 0.02) ?? null;
  return [...sorted].reverse().find((marker) => marker.seconds < playhead - 0.02) ?? null;
}

/** The markers inside [start, start + span], the dragged one at its live position. */
export function visibleMarkers(
  markers: readonly SongMarker[], start: number, span: number, preview: { id: string; seconds: number } | null,
): SongMarker[] {
  const live = preview === null ? markers : markers.map((marker) => (marker.id === preview.id ? { ...marker, seconds: preview.seconds } : marker));
  return sortMarkers(live).filter((marker) => marker.seconds >= start && marker.seconds <= start + span);
}

/** A drag's live position, or null while the pointer has not left the click distance. */
export function dragSeconds(
  drag: { seconds: number; x: number; width: number }, x: number, span: number, duration: number,
): number | null {
  if (drag.width <= 0 || Math.abs(x - drag.x) <= DRAG_THRESHOLD_PX) return null;
  return Math.min(duration, Math.max(0, drag.seconds + ((x - drag.x) / drag.width) * span));
}

/** 01:05.250, or 01:05 without milliseconds. */
export function timeText(seconds: number, milliseconds = true): string {
  const total = Math.max(0, seconds);
  const whole = Math.floor(total);
  const minutes = Math.floor(whole / 60);
  const text = `${String(minutes).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
  if (!milliseconds) return text;
  const ms = Math.min(999, Math.round((total - whole) * 1000));
  return `${text}.${String(ms).padStart(3, '0')}`;
}
