// Song markers over the whole song: flags to click (seek), drag (move) and double-click (edit),
// previous and next, and the editor that adds, renames, moves and deletes markers.
import { useEffect, useId, useRef, useState } from 'react';
import type { SongMarker } from '../domain/audio';
import {
  MARKER_EDIT_ERROR, MAX_MARKERS, MAX_MARKER_LABEL, adjacentMarker, checkMarkerEdit, markerColour, markerRowColour, sortMarkers,
  newMarkerId, timeText, visibleMarkers, withMarker, withoutMarker,
} from '../domain/song/markers';
import { createPortal } from 'react-dom';
import { Alert, Button, MenuItem, MenuSeparator, Modal, ToolbarMenu } from '../ui';
import { useMarkerDrag } from '../song/markerDrag';
import { timeFraction } from '../domain/timeAxis';

interface Editing {
  id: string | null;
  name: string;
  position: string;
}

export function MarkerBar({
  markers, duration, start, span, enabled, currentPosition, onChange, onSeek, toolbarHost = null,
}: {
  markers: readonly SongMarker[];
  duration: number;
  start: number;
  span: number;
  enabled: boolean;
  currentPosition: () => number;
  onChange: (markers: SongMarker[]) => void;
  onSeek: (seconds: number) => void;
  /** The toolbar the Markers menu is shown in; without one it sits above the lane. */
  toolbarHost?: HTMLElement | null;
}) {
  const [editing, setEditing] = useState<Editing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const drag = useMarkerDrag({ markers, span, duration, enabled, onChange });
  const lane = useRef<HTMLDivElement | null>(null);
  const titleId = useId();

  // The piano roll's ruler flags ask for the editor by marker id.
  useEffect(() => {
    const open = (event: Event) => {
      const marker = markers.find((entry) => entry.id === (event as CustomEvent<string>).detail);
      if (marker !== undefined) edit(marker);
    };
    window.addEventListener('varelune:edit-marker', open);
    return () => window.removeEventListener('varelune:edit-marker', open);
  });

  const edit = (marker: SongMarker | null) => {
    setError(null);
    const at = Math.min(duration, Math.max(0, currentPosition()));
    setEditing(marker === null ? { id: null, name: '', position: String(Math.round(at * 1000) / 1000) } : { id: marker.id, name: marker.label, position: String(marker.seconds) });
  };
  const save = () => {
    if (editing === null) return;
    const checked = checkMarkerEdit(editing.name, editing.position.trim() === '' ? Number.NaN : Number(editing.position), duration);
    if (checked === null) {
      setError(MARKER_EDIT_ERROR);
      return;
    }
    onChange(withMarker(markers, { id: editing.id ?? newMarkerId(), ...checked }));
    setEditing(null);
  };
  const jump = (direction: 'next' | 'previous') => {
    const marker = adjacentMarker(markers, currentPosition(), direction);
    if (marker !== null) onSeek(marker.seconds);
  };
  const menu = (
    <ToolbarMenu label={`Markers (${markers.length})`} icon="marker" iconOnly closeOnAction={false} className="markers-menu">
      <MenuItem icon="plus" disabled={!enabled || markers.length >= MAX_MARKERS} onClick={() => edit(null)}>
        Add marker
      </MenuItem>
      <MenuItem icon="arrow-left" disabled={markers.length === 0} onClick={() => jump('previous')}>
        Previous marker
      </MenuItem>
      <MenuItem icon="arrow-right" disabled={markers.length === 0} onClick={() => jump('next')}>
        Next marker
      </MenuItem>
      <MenuSeparator />
      {markers.length === 0 ? (
        <p className="markers-menu-hint faint">Add a marker at the playhead to name a verse, chorus or passage.</p>
      ) : (
        <ul className="markers-menu-list" aria-label="Song markers list">
          {sortMarkers(markers).map((marker) => (
            <li key={marker.id} className="markers-menu-row" style={{ borderLeftColor: markerRowColour(marker.label) }}>
              <MenuItem onClick={() => onSeek(marker.seconds)}>{`${timeText(marker.seconds)} · ${marker.label}`}</MenuItem>
              <Button variant="ghost" aria-label={`Edit ${marker.label}`} disabled={!enabled} onClick={() => edit(marker)}>
                Edit
              </Button>
            </li>
          ))}
        </ul>
      )}
    </ToolbarMenu>
  );
  return (
    <section className="marker-bar" aria-label="Vocal overview">
      {toolbarHost === null ? menu : createPortal(menu, toolbarHost)}
      {/* Markers are added from the menu at the playhead: without any, the lane would be an empty band. */}
      {markers.length === 0 ? null : (
        <div ref={lane} className="marker-lane" role="group" aria-label="Song markers" style={{ position: 'relative', height: 24 }}>
          {visibleMarkers(markers, start, span, drag.preview).map((marker) => {
            const left = timeFraction(marker.seconds, start, span) * 100;
            return (
              <button
                key={marker.id}
                type="button"
                className="marker-flag"
                aria-label={`Jump to ${marker.label} at ${timeText(marker.seconds)}`}
                title={[marker.label, timeText(marker.seconds), 'Drag to move; double-click to edit'].join(' · ')}
                style={{
                  position: 'absolute', left: `${left}%`, top: 0,
                  transform: left > 70 ? 'translateX(-100%)' : undefined,
                  borderLeft: `2px ${drag.dragging === marker.id ? 'solid' : 'dashed'} ${markerColour(marker.label)}`,
                  background: 'none', color: 'inherit', fontSize: 12, whiteSpace: 'nowrap',
                }}
                {...drag.handlers(marker, () => lane.current?.getBoundingClientRect().width ?? 0)}
                onClick={(event) => {
                  if (!drag.clickAfterDrag(event)) onSeek(marker.seconds);
                }}
                onDoubleClick={() => edit(marker)}
              >
                {marker.label}
              </button>
            );
          })}
        </div>
      )}
      {editing === null ? null : (
        <Modal labelledBy={titleId} className="marker-editor studio-focus" onClose={() => setEditing(null)}>
          <form
            className="panel-body"
            // The editor's own check gives the one message for every bad entry.
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              save();
            }}
          >
            <h2 id={titleId}>{editing.id === null ? 'Add marker' : 'Edit marker'}</h2>
            <label className="field">
              <span className="field-label">Name</span>
              <input className="select" data-dialog-focus maxLength={MAX_MARKER_LABEL} aria-required="true" placeholder="Verse 1, Chorus, Check this note…"
                value={editing.name} onChange={(event) => setEditing({ ...editing, name: event.currentTarget.value })} />
            </label>
            <label className="field">
              <span className="field-label">Position in seconds</span>
              <input className="num-input" type="number" min={0} max={duration} step={0.001}
                value={editing.position} onChange={(event) => setEditing({ ...editing, position: event.currentTarget.value })} />
            </label>
            {error === null ? null : <Alert tone="danger">{error}</Alert>}
            <div className="btn-row">
              <Button type="submit" variant="primary">
                Save marker
              </Button>
              {editing.id === null ? null : (
                <Button onClick={() => {
                  onChange(withoutMarker(markers, editing.id!));
                  setEditing(null);
                }}>
                  Delete marker
                </Button>
              )}
              <Button onClick={() => setEditing(null)}>Cancel</Button>
            </div>
          </form>
        </Modal>
      )}
    </section>
  );
}
