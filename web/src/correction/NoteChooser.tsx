// A labelled select of the effective notes, each read as label · note name · start clock.
import type { SungNote } from '../domain/audio';
import { formatClock, noteName } from '../domain/format';
import { noteLabel } from '../domain/noteEdits';

export function NoteChooser({
  id, notes, numbers, value, ariaLabel, disabled = false, placeholderSelectable = false, hidden = false, onSelect,
}: {
  id: string;
  notes: readonly SungNote[];
  numbers: ReadonlyMap<string, number>;
  /** The chosen note's id, or '' for none. */
  value: string;
  ariaLabel?: string;
  disabled?: boolean;
  /** Whether "Choose a note…" can be chosen back, as the volume chooser's empty choice. */
  placeholderSelectable?: boolean;
  /** Kept in the page but not shown: a long song's options are not built again when it shows. */
  hidden?: boolean;
  onSelect: (noteId: string) => void;
}) {
  return (
    <div className="field note-chooser" hidden={hidden}>
      <label className="field-label" htmlFor={id}>
        Note
      </label>
      <select
        id={id}
        className="select"
        aria-label={ariaLabel}
        value={value}
        disabled={disabled}
        onChange={(event) => event.currentTarget.value !== '' && onSelect(event.currentTarget.value)}
      >
        <option value="" disabled={!placeholderSelectable}>
          Choose a note…
        </option>
        {notes.map((note) => (
          <option key={note.id} value={note.id}>
            {noteLabel(note.id, numbers)} · {noteName(note.measuredMidi)} · {formatClock(note.startSeconds)}
          </option>
        ))}
      </select>
    </div>
  );
}
