// The collapsible column beside the piano roll; the roll places its notes panel in its content.
import { useState } from 'react';
import { Button, Icon } from '../ui';

const NOTES_OPEN_KEY = 'varelune.notesOpen';

function readNotesOpen(): boolean {
  try {
    return localStorage.getItem(NOTES_OPEN_KEY) !== 'off';
  } catch {
    return true;
  }
}

function writeNotesOpen(open: boolean): void {
  try {
    localStorage.setItem(NOTES_OPEN_KEY, open ? 'on' : 'off');
  } catch {
    // Without storage the choice lasts until the workspace is left.
  }
}

/** Whether the sidebar is open: the browser keeps the last choice, apart from any session. */
export function useNotesOpen(): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(readNotesOpen);
  const change = (value: boolean) => {
    setOpen(value);
    writeNotesOpen(value);
  };
  return [open, change];
}

export function NotesSidebar({
  open, onOpen, contentRef,
}: {
  open: boolean;
  onOpen: (open: boolean) => void;
  /** Receives the element the notes panel is drawn into, or null while closed. */
  contentRef: (element: HTMLElement | null) => void;
}) {
  return (
    <aside className="notes-sidebar" aria-label="Notes" data-open={String(open)}>
      {open ? (
        <>
          <div className="notes-sidebar-head">
            <Icon name="notes" />
            <h2>Notes</h2>
            <Button variant="ghost" icon="arrow-right" aria-label="Hide notes" aria-expanded={true} onClick={() => onOpen(false)} />
          </div>
          <div className="note-panel-content notes-sidebar-content" ref={contentRef} />
        </>
      ) : (
        <button type="button" className="notes-sidebar-show" aria-label="Show notes" aria-expanded={false} onClick={() => onOpen(true)}>
          <Icon name="arrow-left" size={14} />
          <Icon name="notes" />
          <span>Notes</span>
        </button>
      )}
    </aside>
  );
}
