// The circle of fifths as a chord picker: the outer ring major, then the relative minors, then the
// leading-tone diminished chords; the key's own chords at the top.
import { useEffect, useRef } from 'react';
import type { MusicalKey } from '../domain/audio';
import {
  RING_NAMES, RING_RADII, cellOf, cellPath, chooseCell, neighbourCell, wheelCells, wheelPoint, type WheelCell,
} from '../domain/song/chordWheel';
import { chordName, noteName, spelledKeyName, type ChordQuality } from '../domain/song/chords';

export interface WheelChord {
  root: number;
  quality: ChordQuality;
}

export function ChordWheel({ value, was, songKey, disabled = false, onChange, onSubmit }: {
  value: WheelChord;
  /** The chord before editing, marked with a dot. */
  was: { root: number; quality: string } | null;
  songKey: MusicalKey | null;
  disabled?: boolean;
  onChange: (chord: WheelChord) => void;
  /** Enter on a cell submits the editor around the wheel. */
  onSubmit?: () => void;
}) {
  const cells = wheelCells(songKey);
  const chosen = cellOf(cells, value);
  const old = was === null ? null : cellOf(cells, was);
  const refs = useRef(new Map<string, SVGGElement>());
  const focusFollows = useRef(false);
  const id = (cell: WheelCell) => `${cell.ring}-${cell.step}`;

  useEffect(() => {
    if (!focusFollows.current) return;
    focusFollows.current = false;
    refs.current.get(id(chosen))?.focus();
  });

  const choose = (cell: WheelCell) => {
    if (disabled) return;
    focusFollows.current = true;
    onChange(chooseCell(value, cell));
  };
  const tonic = songKey === null || songKey.scale === 'chromatic' ? null : spelledKeyName(songKey);
  return (
    <svg
      className="chord-wheel"
      viewBox="-154 -154 308 308"
      role="radiogroup"
      aria-label={`Circle of fifths${tonic === null ? '' : `, ${tonic} at the top`}`}
      aria-disabled={disabled || undefined}
    >
      {cells.map((cell) => {
        const [inner, outer] = RING_RADII[cell.ring];
        const [x, y] = wheelPoint(cell.step, (inner + outer) / 2);
        const name = noteName(cell.root, songKey);
        const isChosen = cell === chosen;
        const isOld = cell === old;
        const label = `${name} ${RING_NAMES[cell.ring]}${cell.numeral === null ? '' : ` ${cell.numeral}`}${isOld ? ', as it was' : ''}`;
        return (
          <g
            key={id(cell)}
            ref={(element) => {
              if (element === null) refs.current.delete(id(cell));
              else refs.current.set(id(cell), element);
            }}
            className="chord-wheel-cell"
            data-ring={cell.ring}
            role="radio"
            aria-checked={isChosen}
            aria-label={label}
            tabIndex={isChosen && !disabled ? 0 : -1}
            onClick={() => choose(cell)}
            onKeyDown={(event) => {
              if (disabled) return;
              if (event.key === 'Enter') {
                event.preventDefault();
                onSubmit?.();
                return;
              }
              const next = event.key === ' ' ? cell : neighbourCell(cells, cell, event.key);
              if (next === null) return;
              event.preventDefault();
              choose(next);
            }}
          >
            <path d={cellPath(cell.ring, cell.step)} />
            <text x={x} y={cell.numeral === null ? y : y - 4} textAnchor="middle" dominantBaseline="middle">
              {chordName({ root: cell.root, quality: cell.ring }, songKey)}
            </text>
            {cell.numeral === null ? null : (
              <text className="chord-wheel-numeral" x={x} y={y + 9} textAnchor="middle" dominantBaseline="middle">
                {cell.numeral}
              </text>
            )}
            {isOld ? <circle className="chord-wheel-was" r={3.5} cx={wheelPoint(cell.step, outer)[0]} cy={wheelPoint(cell.step, outer)[1]} /> : null}
          </g>
        );
      })}
      <circle className="chord-wheel-hole" r={46} />
      <text className="chord-wheel-key" x={0} y={0} textAnchor="middle" dominantBaseline="middle">
        {tonic ?? 'No key'}
      </text>
    </svg>
  );
}
