// The song's chords as a strip of blocks over a time span, detected from the instrumental.
import { useState } from 'react';
import type { MusicalKey, SongChord } from '../domain/audio';
import { chordName, isUnsure, romanNumeral, type QuantiseUnit } from '../domain/song/chords';
import { timeText } from '../domain/song/markers';
import { Button } from '../ui';

export type ChordsStatus = 'idle' | 'detecting' | 'error';

const UNITS: [QuantiseUnit, string][] = [['bar', 'To bars'], ['beat', 'To beats'], ['half', 'To half beats']];

export function ChordsLane({
  chords, start, span, songKey, status, enabled, onDetect, onQuantise,
}: {
  /** On the shown (vocal) timeline. */
  chords: readonly SongChord[];
  start: number;
  span: number;
  songKey: MusicalKey | null;
  status: ChordsStatus;
  enabled: boolean;
  onDetect?: () => void;
  /** Quantises the chord changes and returns the report; absent without the song's tempo. */
  onQuantise?: (unit: QuantiseUnit) => string;
}) {
  const [menu, setMenu] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const shown = chords.filter((chord) => chord.end > start && chord.start < start + span);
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
        {onDetect === undefined ? (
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
      <ol className="chord-blocks" aria-label="Chords" style={{ position: 'relative', height: 28, listStyle: 'none', margin: 0, padding: 0 }}>
        {shown.map((chord) => {
          const from = Math.max(chord.start, start);
          const to = Math.min(chord.end, start + span);
          const name = chordName(chord, songKey);
          const numeral = romanNumeral(chord, songKey);
          const unsure = isUnsure(chord);
          const label = `${name}${numeral === null ? '' : ` ${numeral}`}, ${timeText(chord.start)} to ${timeText(chord.end)}${unsure ? ', worth checking' : ''}`;
          return (
            <li
              key={`${chord.start}-${chord.root}-${chord.quality}`}
              className="chord-block"
              aria-label={label}
              title={`${label}${unsure ? ' · the detector was unsure; check it' : chord.confidence === undefined ? ' · set by you' : ''}`}
              data-unsure={String(unsure)}
              data-yours={String(chord.confidence === undefined)}
              style={{
                position: 'absolute',
                left: `${((from - start) / span) * 100}%`,
                width: `${((to - from) / span) * 100}%`,
                top: 0,
                bottom: 0,
                border: `1px ${unsure ? 'dashed' : 'solid'} currentColor`,
                overflow: 'hidden',
                fontSize: 12,
                padding: '2px 4px',
                boxSizing: 'border-box',
              }}
            >
              <b>{name}</b> {numeral === null ? null : <span className="faint">{numeral}</span>}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
