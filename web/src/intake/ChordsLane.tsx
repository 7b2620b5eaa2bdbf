// The song's chords as a strip of blocks over a time span, detected from the instrumental: click a
// block to edit it, drag or nudge the edges between blocks.
import { useEffect, useRef, useState } from 'react';
import type { MusicalKey, SongChord } from '../domain/audio';
import {
  chordEdges, chordName, draggedEdgeTime, isUnsure, moveEdge, nudgedEdgeTime, romanNumeral, type ChordBeat, type ChordEdge,
  type QuantiseUnit,
} from '../domain/song/chords';
import { timeText } from '../domain/song/markers';
import { onGestureCancel } from '../domain/pageEvents';
import { Button } from '../ui';
import { ChordEditor } from './ChordEditor';
import { timeFraction, timePercent } from '../domain/timeAxis';

type ChordsStatus = 'idle' | 'detecting' | 'error';

const UNITS: [QuantiseUnit, string][] = [['bar', 'To bars'], ['beat', 'To beats'], ['half', 'To half beats']];
const EDGE_HINT = 'drag to change the length (snaps to eighth notes; Alt places it freely), arrow keys nudge';

interface EdgeDrag {
  edge: ChordEdge;
  pointerId: number;
  x: number;
  width: number;
  list: SongChord[] | null;
}

function edgeName(chords: readonly SongChord[], edge: ChordEdge, key: MusicalKey | null): string {
  const chord = chords[edge.index]!;
  const next = chords[edge.index + 1];
  if (edge.edge === 'start') return `Start of ${chordName(chord, key)}`;
  if (next !== undefined && Math.abs(next.start - chord.end) <= 1e-6) return `Boundary between ${chordName(chord, key)} and ${chordName(next, key)}`;
  return `End of ${chordName(chord, key)}`;
}

function movedBy(before: readonly SongChord[], after: readonly SongChord[], edge: ChordEdge): number {
  const a = before[edge.index]!;
  const b = after[edge.index]!;
  return edge.edge === 'start' ? Math.abs(a.start - b.start) : Math.abs(a.end - b.end);
}

export function ChordsLane({
  chords, start, span, songKey, status, enabled, playhead, onChange, onDetect, onQuantise, beat = null,
}: {
  /** On the shown (vocal) timeline. */
  chords: readonly SongChord[];
  start: number;
  span: number;
  songKey: MusicalKey | null;
  status: ChordsStatus;
  enabled: boolean;
  playhead?: () => number;
  /** A new list on the shown timeline; absent where the lane cannot edit. */
  onChange?: (chords: SongChord[]) => void;
  onDetect?: () => void;
  /** Quantises the chord changes and returns the report; absent without the song's tempo. */
  onQuantise?: (unit: QuantiseUnit) => string;
  /** The beat that edge drags and nudges snap to; null without the song's tempo. */
  beat?: ChordBeat | null;
}) {
  const [menu, setMenu] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const [drag, setDrag] = useState<EdgeDrag | null>(null);
  const strip = useRef<HTMLDivElement | null>(null);
  const editable = enabled && onChange !== undefined;

  useEffect(() => {
    if (drag === null) return undefined;
    return onGestureCancel(() => setDrag(null));
  }, [drag]);

  const list = drag?.list ?? chords;
  const shown = list.map((chord, index) => ({ chord, index })).filter(({ chord }) => chord.end > start && chord.start < start + span);
  const edges = chordEdges(list).filter((edge) => edge.seconds >= start && edge.seconds <= start + span);
  const statusText =
    status === 'detecting'
      ? 'Detecting chords…'
      : status === 'error'
        ? 'Chords could not be detected.'
        : chords.length === 0
          ? 'No chords yet. They are detected from the instrumental.'
          : null;
  return (
    <div className="chords-lane">
      <div className="btn-row">
        {onChange === undefined ? (
          <span className="field-label" title="Chords, detected from the instrumental">
            Chords
          </span>
        ) : (
          <Button
            variant="ghost"
            title="Chord options: quantise chord changes to the bars and beats"
            aria-expanded={menu}
            disabled={chords.length === 0 || !enabled}
            onClick={() => {
              setMenu((open) => !open);
              setReport(null);
            }}
          >
            Chords
          </Button>
        )}
        {statusText === null ? null : (
          <span className="inspector-note" role="status">
            {statusText}
          </span>
        )}
        {onDetect === undefined || status === 'detecting' ? null : (
          <Button variant="ghost" disabled={!enabled} onClick={onDetect}>
            Detect
          </Button>
        )}
      </div>
      {menu ? (
        <div className="panel chords-menu" role="menu" aria-label="Quantise chord changes">
          {UNITS.map(([unit, label]) => (
            <Button key={unit} role="menuitem" disabled={onQuantise === undefined} onClick={() => setReport(onQuantise?.(unit) ?? null)}>
              {label}
            </Button>
          ))}
          <p className="faint">
            {onQuantise === undefined
              ? 'Needs the song’s tempo. Detect the beat grid under the instrumental in Tracks.'
              : 'Moves each chord change to the nearest line of the bars and beats grid. Chord names stay as they are.'}
          </p>
          {report === null ? null : <p role="status">{report}</p>}
        </div>
      ) : null}
      <div ref={strip} className="chord-strip" style={{ position: 'relative', height: 30 }}>
        <ol className="chord-blocks" aria-label="Chords" style={{ position: 'absolute', inset: 0, listStyle: 'none', margin: 0, padding: 0 }}>
          {shown.map(({ chord, index }) => {
            const from = Math.max(chord.start, start);
            const to = Math.min(chord.end, start + span);
            const name = chordName(chord, songKey);
            const numeral = romanNumeral(chord, songKey);
            const unsure = isUnsure(chord);
            const label = `${name}${numeral === null ? '' : ` ${numeral}`}, ${timeText(chord.start)} to ${timeText(chord.end)}${unsure ? ', worth checking' : ''}`;
            return (
              <li
                key={index}
                style={{ position: 'absolute', left: timePercent(from, start, span), width: `${timeFraction(to, from, span) * 100}%`, top: 0, bottom: 0 }}
              >
                <button
                  type="button"
                  className="chord-block"
                  aria-label={label}
                  title={`${label}${unsure ? ' · the detector was unsure; check it' : chord.confidence === undefined ? ' · set by you' : ''}`}
                  data-unsure={String(unsure)}
                  data-yours={String(chord.confidence === undefined)}
                  disabled={!editable}
                  onClick={() => setEditing(index)}
                  style={{
                    width: '100%', height: '100%', textAlign: 'left', background: 'none', color: 'inherit',
                    border: `1px ${unsure ? 'dashed' : 'solid'} currentColor`, overflow: 'hidden', fontSize: 12, padding: '1px 4px', boxSizing: 'border-box',
                  }}
                >
                  <b className="chord-name">{name}</b> {numeral === null ? null : <span className="chord-numeral">{numeral}</span>}
                </button>
              </li>
            );
          })}
        </ol>
        {editable
          ? edges.map((edge) => {
              const name = edgeName(list, edge, songKey);
              const commitMove = (seconds: number) => {
                const moved = moveEdge(chords, edge.index, edge.edge, seconds);
                if (movedBy(chords, moved, edge) > 1e-6) onChange!(moved);
              };
              return (
                <button
                  key={`${edge.index}-${edge.edge}`}
                  type="button"
                  className="chord-edge"
                  data-edge={edge.edge}
                  aria-label={name}
                  title={`${name} · ${EDGE_HINT}`}
                  style={{ position: 'absolute', top: 0, bottom: 0, width: 8, left: `calc(${timePercent(edge.seconds, start, span)} - 4px)`, cursor: 'ew-resize' }}
                  onPointerDown={(event) => {
                    if (event.button !== 0 || !event.isPrimary) return;
                    const width = strip.current?.getBoundingClientRect().width ?? 0;
                    if (!(width > 0)) return;
                    event.stopPropagation();
                    event.currentTarget.setPointerCapture?.(event.pointerId);
                    setDrag({ edge, pointerId: event.pointerId, x: event.clientX, width, list: null });
                  }}
                  onPointerMove={(event) => {
                    if (drag === null || drag.pointerId !== event.pointerId || drag.edge.index !== edge.index || drag.edge.edge !== edge.edge) return;
                    const requested = drag.edge.seconds + ((event.clientX - drag.x) / drag.width) * span;
                    setDrag({ ...drag, list: moveEdge(chords, edge.index, edge.edge, draggedEdgeTime(requested, beat, event.altKey)) });
                  }}
                  onPointerUp={(event) => {
                    if (drag === null || drag.pointerId !== event.pointerId) return;
                    if (drag.list !== null && movedBy(chords, drag.list, drag.edge) > 1e-6) onChange!(drag.list);
                    setDrag(null);
                  }}
                  onPointerCancel={() => setDrag(null)}
                  onLostPointerCapture={() => setDrag(null)}
                  onKeyDown={(event) => {
                    if (event.key === 'Escape' && drag !== null) {
                      event.stopPropagation();
                      setDrag(null);
                      return;
                    }
                    if ((event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') || event.ctrlKey || event.metaKey || event.altKey) return;
                    event.preventDefault();
                    event.stopPropagation();
                    commitMove(nudgedEdgeTime(edge.seconds, event.key === 'ArrowLeft' ? -1 : 1, event.shiftKey, beat));
                  }}
                />
              );
            })
          : null}
      </div>
      {editing === null || chords[editing] === undefined || onChange === undefined ? null : (
        <ChordEditor
          chords={chords}
          index={editing}
          songKey={songKey}
          playhead={playhead ?? (() => Number.NaN)}
          onChange={onChange}
          onDetect={onDetect}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
