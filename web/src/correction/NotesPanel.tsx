// The notes panel of the notes sidebar: a note chooser, the volume of the selected notes, and the
// notes table; hidden while a note's menu is open.
import { memo, useContext } from 'react';
import type { NoteGain, NoteLevel, NoteOverride, SungNote } from '../domain/audio';
import type { NoteEditOperation } from '../domain/noteEdits';
import { NoteChooser } from './NoteChooser';
import { NoteMenuOpen } from './noteMenuOpen';
import { NotesTable } from './NotesTable';
import { NoteVolumeControls } from './NoteVolumeControls';

function NotesPanelView({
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
  // Only hidden while the menu is open, as the chooser is while editing is held: a long song's
  // chooser and table are not built again when the menu closes.
  const menuOpen = useContext(NoteMenuOpen);
  return (
    <div className="notes-panel inspector-fields" hidden={menuOpen}>
      {/* The chooser stays while editing is held (export, render) and is only hidden: a long song's
          thousand options built and measured again when the work ends took one task of several
          hundred ms. */}
      {notes !== null ? (
        <NoteChooser
          id="notes-panel-chooser"
          notes={notes}
          numbers={numbers}
          value={selectedIds.length === 1 ? selectedIds[0]! : ''}
          ariaLabel="Choose note for volume"
          placeholderSelectable
          hidden={!editing.enabled}
          onSelect={onSelect}
        />
      ) : null}
      {notes !== null && editing.enabled ? (
        <>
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

/** Memoised: the roll around it redraws on every pan, the panel only when its own inputs change. */
export const NotesPanel = memo(NotesPanelView);
