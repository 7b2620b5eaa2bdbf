// The gain of the selected notes: a slider whose drag is one undo step, a typed field and a reset,
// with the source level of a single note.
import { useEffect, useId, useRef, useState } from 'react';
import type { NoteGain, NoteLevel } from '../domain/audio';
import { formatGainDb, formatLevel } from '../domain/format';
import type { NoteEditOperation } from '../domain/noteEdits';
import { Button, Slider } from '../ui';

function gainOf(gains: readonly NoteGain[] | undefined, id: string): number {
  return gains?.find((gain) => gain.noteId === id)?.gainDb ?? 0;
}

export function NoteVolumeControls({
  ids, gains, levels, levelsError, enabled, onEdit,
}: {
  ids: readonly string[];
  gains: readonly NoteGain[] | undefined;
  levels: readonly NoteLevel[];
  levelsError: string | null;
  enabled: boolean;
  onEdit: (operation: NoteEditOperation) => void;
}) {
  const component = useId();
  const counter = useRef(0);
  const token = useRef<string | null>(null);
  const value = ids.length === 0 ? 0 : gainOf(gains, ids[0]!);
  const mixed = ids.some((id) => gainOf(gains, id) !== value);
  // The field shows the 0.1 dB step the gains are kept in, never a float's long tail.
  const shown = mixed ? '' : (Math.round(value * 10) / 10 || 0).toFixed(1);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const field = useRef<HTMLInputElement>(null);
  const escaping = useRef(false);
  const emit = (gainDb: number, group?: string) =>
    onEdit(group === undefined ? { kind: 'volume', ids, gainDb } : { kind: 'volume', ids, gainDb, group });
  const commitText = () => {
    if (escaping.current) {
      escaping.current = false;
      return;
    }
    const number = text.trim() === '' ? Number.NaN : Number(text);
    if (Number.isFinite(number) && Math.abs(number) <= 12) emit(number);
    else setText(shown);
  };
  const endGroup = () => {
    token.current = null;
  };
  const level = ids.length === 1 ? levels.find((entry) => entry.noteId === ids[0]) : undefined;
  let note: string;
  if (ids.length === 1 && level !== undefined) note = `Source level · RMS ${formatLevel(level.rmsDbfs)} · Peak ${formatLevel(level.peakDbfs)}`;
  else if (levelsError !== null) note = levelsError;
  else if (ids.length > 1) note = `${ids.length} notes selected`;
  else note = 'Measuring source level…';
  const allZero = ids.every((id) => gainOf(gains, id) === 0);
  return (
    <div className="note-volume-controls inspector-fields" role="group" aria-labelledby={`${component}-heading`}>
      <h4 id={`${component}-heading`}>Volume</h4>
      <div
        onPointerDown={() => {
          counter.current += 1;
          token.current = `volume:${component}:${counter.current}`;
        }}
        onPointerUp={endGroup}
        onPointerCancel={endGroup}
        onKeyDown={endGroup}
      >
        <Slider
          id={`${component}-slider`}
          label="Note volume"
          value={value}
          min={-12}
          max={12}
          step={0.1}
          format={(gain) => (mixed ? 'Mixed' : formatGainDb(gain))}
          hint="Raises or lowers these notes before mix effects. Original playback stays unchanged. Short transitions prevent clicks."
          disabled={!enabled}
          onChange={(gain) => emit(gain, token.current ?? undefined)}
        />
      </div>
      <div className="btn-row">
        <label className="field-label" htmlFor={`${component}-gain`}>
          Gain
        </label>
        <input
          ref={field}
          id={`${component}-gain`}
          className="num-input"
          inputMode="decimal"
          aria-label="Note gain in dB"
          placeholder={mixed ? 'Mixed' : undefined}
          value={text}
          disabled={!enabled}
          onChange={(event) => setText(event.currentTarget.value)}
          onBlur={commitText}
          onKeyDown={(event) => {
            if (event.key === 'Enter') commitText();
            else if (event.key === 'Escape') {
              event.preventDefault();
              setText(shown);
              escaping.current = true;
              field.current?.blur();
              escaping.current = false;
            }
          }}
        />
        <span className="faint">dB</span>
        <Button disabled={!enabled || allZero} onClick={() => emit(0)}>
          Reset volume
        </Button>
      </div>
      {mixed ? <p className="inspector-note">Different gains selected. A change sets all selected notes to the new value.</p> : null}
      <p className="inspector-note">{note}</p>
    </div>
  );
}
