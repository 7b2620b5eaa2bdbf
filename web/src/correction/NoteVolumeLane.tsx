// A strip under the piano roll with every visible note's source level (a hollow marker) and its
// edited level (a knob to drag up and down). A drag is heard at once through the live preview and
// becomes one edit when released; a cancelled drag leaves nothing behind.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import type { NoteGain, NoteLevel, SungNote } from '../domain/audio';
import { formatClock, formatGainDb, noteName } from '../domain/format';
import { dragStepDb, laneY, LANE_HEIGHT_PX, shiftGains, volumeLaneRange, type LevelRange } from '../domain/noteGain';
import { onGestureCancel } from '../domain/pageEvents';
import { timeFraction, timePercent } from '../domain/timeAxis';

interface Drag {
  pointerId: number;
  noteId: string;
  lastY: number;
  moved: boolean;
  change: number;
  baseline: NoteGain[];
  shown: NoteGain[];
  range: LevelRange;
  element: HTMLElement;
}

function gainOf(gains: readonly NoteGain[] | undefined, id: string): number {
  return gains?.find((gain) => gain.noteId === id)?.gainDb ?? 0;
}

function sameGains(a: readonly NoteGain[], b: readonly NoteGain[]): boolean {
  return a.length === b.length && a.every((gain, index) => gain.gainDb === b[index]!.gainDb && gain.noteId === b[index]!.noteId);
}

function NoteVolumeLaneView({
  notes, gains, levels, levelsError, start, span, enabled, selectedIds, onSelect, onPreview, onCommit,
}: {
  notes: readonly SungNote[];
  gains: readonly NoteGain[] | undefined;
  levels: readonly NoteLevel[];
  levelsError: string | null;
  start: number;
  span: number;
  enabled: boolean;
  selectedIds: readonly string[];
  onSelect: (noteId: string) => void;
  onPreview: (gains: NoteGain[] | null) => void;
  onCommit: (gains: NoteGain[]) => void;
}) {
  const drag = useRef<Drag | null>(null);
  const [dragged, setDragged] = useState<NoteGain[] | null>(null);
  const [frozen, setFrozen] = useState<LevelRange | null>(null);
  const latest = useRef({ onPreview });
  latest.current = { onPreview };
  // The lane follows the roll's view, so it is redrawn on every pan: lookups go through maps.
  const levelById = useMemo(() => {
    const map = new Map<string, NoteLevel>();
    for (const level of levels) if (!map.has(level.noteId)) map.set(level.noteId, level);
    return map;
  }, [levels]);
  const gainById = useMemo(() => {
    const map = new Map<string, number>();
    for (const gain of gains ?? []) if (!map.has(gain.noteId)) map.set(gain.noteId, gain.gainDb);
    return map;
  }, [gains]);
  const visible = notes.filter((note) => note.endSeconds > start && note.startSeconds < start + span);
  const range = frozen ?? volumeLaneRange(visible, levels, gains);
  const levelOf = (id: string) => levelById.get(id);
  // A knob without a measured level (not measured yet, or digital silence) cannot be moved.
  const movable = (id: string) => enabled && typeof levelOf(id)?.rmsDbfs === 'number';

  const end = (commit: boolean) => {
    const current = drag.current;
    if (current === null) return;
    drag.current = null;
    setDragged(null);
    setFrozen(null);
    if (commit && !sameGains(current.shown, current.baseline)) onCommit(current.shown);
    latest.current.onPreview(null);
    if (current.element.hasPointerCapture?.(current.pointerId)) current.element.releasePointerCapture(current.pointerId);
  };
  const cancel = useRef(end);
  cancel.current = end;

  useEffect(() => onGestureCancel(() => cancel.current(false)), []);
  useEffect(() => {
    if (!enabled) cancel.current(false);
  }, [enabled]);
  useEffect(
    () => () => {
      if (drag.current !== null) latest.current.onPreview(null);
    },
    [],
  );

  const groupOf = (noteId: string) => {
    const ids = selectedIds.includes(noteId) ? selectedIds : [noteId];
    return ids.map((id) => ({ noteId: id, gainDb: gainOf(gains, id) }));
  };

  const move = (event: PointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (current === null || event.pointerId !== current.pointerId) return;
    const dy = event.clientY - current.lastY;
    if (!current.moved && Math.abs(dy) < 1) return;
    current.moved = true;
    current.lastY = event.clientY;
    current.change += dragStepDb(dy, event.shiftKey);
    const next = shiftGains(current.baseline, current.change);
    if (sameGains(next, current.shown)) return;
    current.shown = next;
    setDragged(next);
    latest.current.onPreview(next);
  };

  const down = (note: SungNote, event: PointerEvent<HTMLElement>) => {
    if (!movable(note.id) || event.button !== 0 || !event.isPrimary || event.ctrlKey || event.metaKey) return;
    event.stopPropagation();
    event.preventDefault();
    end(false);
    if (!selectedIds.includes(note.id)) onSelect(note.id);
    const baseline = groupOf(note.id);
    const element = event.currentTarget;
    drag.current = {
      pointerId: event.pointerId,
      noteId: note.id,
      lastY: event.clientY,
      moved: false,
      change: 0,
      baseline,
      shown: baseline,
      range,
      element,
    };
    setFrozen(range);
    element.setPointerCapture?.(event.pointerId);
    element.focus({ preventScroll: true });
  };

  const key = (note: SungNote, event: KeyboardEvent<HTMLElement>) => {
    if (event.metaKey || event.ctrlKey || event.altKey) return;
    const step = event.shiftKey ? 1 : 0.1;
    let change: number | null = null;
    if (event.key === 'ArrowUp' || event.key === 'ArrowRight') change = step;
    else if (event.key === 'ArrowDown' || event.key === 'ArrowLeft') change = -step;
    if (event.key === 'Escape') {
      end(false);
      return;
    }
    if (!movable(note.id) || (change === null && event.key !== 'Home')) return;
    event.preventDefault();
    if (!selectedIds.includes(note.id)) onSelect(note.id);
    onCommit(change === null ? [{ noteId: note.id, gainDb: 0 }] : shiftGains(groupOf(note.id), change));
  };

  const count = dragged?.length ?? 0;
  const firstChange =
    dragged !== null && drag.current !== null ? dragged[0]!.gainDb - drag.current.baseline[0]!.gainDb : 0;
  const status =
    dragged !== null
      ? `${count} note${count === 1 ? '' : 's'} · ${formatGainDb(firstChange)} change`
      : (levelsError ?? (levels.length > 0 ? 'Visible notes · dBFS' : 'Measuring source levels…'));
  const middle = (range.low + range.high) / 2;
  return (
    <div className="note-volume-lane" data-enabled={String(enabled)}>
      <div className="note-volume-heading">
        <h3>Note volume</h3>
        <span className="lane-key lane-key-original">Original</span>
        <span className="lane-key lane-key-edited">Edited</span>
        <span className="lane-hint faint">
          {selectedIds.length > 1
            ? `Drag ${selectedIds.length} notes together · Shift for fine control`
            : 'Drag · Shift for fine control · Double-click to reset'}
        </span>
        <span className="lane-status faint" role="status" aria-live="polite">
          {status}
        </span>
      </div>
      <div className="note-volume-scale mono" style={{ height: LANE_HEIGHT_PX }}>
        {[range.high, middle, range.low].map((value) => (
          <span key={value} style={{ top: laneY(value, range) }}>
            {Math.round(value)}
          </span>
        ))}
      </div>
      <div className="note-volume-plot" style={{ height: LANE_HEIGHT_PX }} onPointerMove={move}>
        {[range.high, middle, range.low].map((value) => (
          <span key={value} className="lane-grid" style={{ top: laneY(value, range) }} />
        ))}
        {/* The knobs sit at song time on a strip that a pan slides, so a pan moves one layer and
            repaints only the knobs that come into view. */}
        <div className="note-volume-notes" style={{ transform: `translateX(${-timeFraction(start, 0, span) * 100}%)` }}>
          {visible.map((note) => {
            const level = levelOf(note.id);
            const rms = level?.rmsDbfs ?? null;
            const measured = rms !== null && level !== undefined;
            const gain = dragged?.find((entry) => entry.noteId === note.id)?.gainDb ?? gainById.get(note.id) ?? 0;
            const left = timePercent(Math.max(start, note.startSeconds), 0, span);
            const knobY = laneY((measured ? rms : range.low) + gain, range);
            const name = `${noteName(note.measuredMidi)} at ${formatClock(note.startSeconds)}`;
            const selected = selectedIds.includes(note.id);
            return (
              <div key={note.id} className="lane-note" style={{ left }}>
                {measured ? (
                  <span
                    className="lane-source"
                    style={{ top: laneY(rms, range) }}
                    title={`Original ${name} · ${rms.toFixed(1)} dBFS RMS`}
                  />
                ) : null}
                <span className="lane-stem" style={{ top: knobY, height: Math.max(0, 88 - knobY) }} />
                <div
                  role="slider"
                  tabIndex={measured ? 0 : -1}
                  className="lane-knob"
                  data-note-id={note.id}
                  data-selected={selected ? 'true' : undefined}
                  data-dragging={drag.current?.baseline.some((entry) => entry.noteId === note.id) ? 'true' : undefined}
                  aria-label={`Volume ${name}`}
                  aria-orientation="vertical"
                  aria-valuemin={-12}
                  aria-valuemax={12}
                  aria-valuenow={gain}
                  aria-valuetext={`${formatGainDb(gain)} gain${measured ? ` · source ${rms.toFixed(1)} dBFS RMS` : ''}`}
                  aria-disabled={!enabled || !measured}
                  title={`${name} · ${formatGainDb(gain)} gain${measured ? ` · Original ${rms.toFixed(1)} dBFS RMS` : ' · Source level unavailable'}`}
                  style={{ top: knobY }}
                  onPointerDown={(event) => down(note, event)}
                  onPointerUp={(event) => {
                    if (drag.current?.pointerId !== event.pointerId) return;
                    move(event);
                    end(true);
                  }}
                  onPointerCancel={() => end(false)}
                  onLostPointerCapture={() => end(false)}
                  onDoubleClick={() => {
                    end(false);
                    onSelect(note.id);
                    if (gainOf(gains, note.id) !== 0) onCommit([{ noteId: note.id, gainDb: 0 }]);
                  }}
                  onKeyDown={(event) => key(note, event)}
                />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

/** Memoised: the roll redraws it only when the view or the lane's own inputs change. */
export const NoteVolumeLane = memo(NoteVolumeLaneView);
