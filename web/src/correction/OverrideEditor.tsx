// The small form in a notes-table row that gives a note its target.
import { useEffect, useRef, useState } from 'react';
import type { SungNote } from '../domain/audio';
import { formatClock, noteName } from '../domain/format';
import { targetChoices } from '../domain/noteEdits';
import { Button } from '../ui';

/** The suggestion when it is a candidate, else the middle candidate. */
export function firstChoice(note: SungNote): number {
  const choices = targetChoices(note.measuredMidi);
  if (note.suggestedMidi !== null && choices.includes(note.suggestedMidi)) return note.suggestedMidi;
  return choices[Math.floor(choices.length / 2)]!;
}

export function OverrideEditor({
  note, onSet, onCancel,
}: {
  note: SungNote;
  onSet: (midi: number) => void;
  onCancel: () => void;
}) {
  const [choice, setChoice] = useState(() => firstChoice(note));
  const select = useRef<HTMLSelectElement>(null);
  useEffect(() => select.current?.focus(), []);
  const selectId = `override-${note.id}`;
  return (
    <form
      className="override-editor"
      onSubmit={(event) => {
        event.preventDefault();
        onSet(choice);
      }}
    >
      <label className="sr-only" htmlFor={selectId}>
        Target note for note starting at {formatClock(note.startSeconds)}
      </label>
      <select id={selectId} ref={select} className="select" value={choice} onChange={(event) => setChoice(Number(event.currentTarget.value))}>
        {targetChoices(note.measuredMidi).map((midi) => (
          <option key={midi} value={midi}>
            {noteName(midi)}
            {midi === note.suggestedMidi ? ' · suggested' : ''}
          </option>
        ))}
      </select>
      <Button type="submit" variant="primary">
        Set
      </Button>
      <Button variant="ghost" onClick={onCancel}>
        Cancel
      </Button>
    </form>
  );
}
