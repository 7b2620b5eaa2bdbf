// The notes panel of the notes sidebar: a note chooser, the volume of the selected notes, and the
// notes table.
import type { NoteGain, NoteLevel, NoteOverride, SungNote } from '../domain/audio';
import { formatClock, noteName } from '../domain/format';
import { noteLabel, type NoteEditOperation } from '../domain/noteEdits';
import { NotesTable } from './NotesTable';
import { NoteVolumeControls } from './NoteVolumeControls';

export function NotesPanel({
  notes, numbers, resetKey, editing, selectedIds, gains, levels, levelsError, onSelect, onEdit, onOverride, onClearOverride,
}: {
  notes: readonly SungNote[] | null;
  numbers: ReadonlyMap<string, number>;
  resetKey: string | null;
  editing: { enabled: boolean; overrides: readonly NoteOverride[] };
  selectedIds: readonly string[];
  gains: readonly NoteGain[] | undefined;
  levels: readonly NoteLevel[];
  levelsError: string | null;
  onSelect: (noteId: string) => void;
  onEdit: (operation: NoteEditOperation) => void;
  onOverride: (override: NoteOverride) => void;
  onClearOverride: (noteId: string) => void;
}) {
  return (
    <div className="notes-panel inspector-fields">
      {notes !== null && editing.enabled ? (
        <>
          <div className="field">
            <label className="field-label" htmlFor="notes-panel-chooser">
              Note
            </label>
            <select
              id="notes-panel-chooser"
              className="select"
              aria-label="Choose note for volume"
              value={selectedIds.length === 1 ? selectedIds[0] : ''}
              onChange={(event) => event.currentTarget.value !== '' && onSelect(event.currentTarget.value)}
            >
              <option value="">Choose a note…</option>
              {notes.map((note) => (
                <option key={note.id} value={note.id}>
                  {noteLabel(note.id, numbers)} · {noteName(note.measuredMidi)} · {formatClock(note.startSeconds)}
                </option>
              ))}
            </select>
          </div>
          {selectedIds.length > 0 ? (
            <NoteVolumeControls ids={selectedIds} gains={gains} levels={levels} levelsError={levelsError} enabled={editing.enabled} onEdit={onEdit} />
          ) : null}
          <p className="inspector-note">Select a note to adjust its volume. Right-click for all note controls.</p>
        </>
      ) : null}
      <NotesTable
        notes={notes}
        numbers={numbers}
        resetKey={resetKey}
        editing={editing}
        onOverride={onOverride}
        onClearOverride={onClearOverride}
        onSelect={onSelect}
      />
    </div>
  );
}
