// The roll's selection: the selected notes, the focused one the menu and the inspector act on, the
// note menu's place and the status line read out to screen readers.
import { useEffect, useState } from 'react';
import type { SungNote } from '../../domain/audio';

export interface RollSelection {
  selectedIds: string[];
  setSelectedIds: (ids: string[]) => void;
  focusedId: string | null;
  setFocusedId: (id: string | null) => void;
  /** Selects one note and focuses it. */
  selectOnly: (id: string) => void;
  /** The note menu's screen point, or null while it is closed. */
  menu: { x: number; y: number } | null;
  setMenu: (point: { x: number; y: number } | null) => void;
  status: string;
  setStatus: (text: string) => void;
}

/**
 * `notes` are the analysis's: a selected note that no longer exists is dropped with the analysis
 * it came from. A current render clears the status, and the owner hears every new selection.
 */
export function useRollSelection(
  notes: readonly SungNote[],
  renderKind: string,
  onSelectionChange: ((ids: readonly string[]) => void) | undefined,
): RollSelection {
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [status, setStatus] = useState('');

  useEffect(() => {
    const ids = new Set(notes.map((note) => note.id));
    setSelectedIds((current) => (current.every((id) => ids.has(id)) ? current : current.filter((id) => ids.has(id))));
    setFocusedId((current) => (current !== null && !ids.has(current) ? null : current));
  }, [notes]);

  useEffect(() => {
    if (renderKind === 'current') setStatus('');
  }, [renderKind]);

  useEffect(() => {
    onSelectionChange?.(selectedIds);
  }, [onSelectionChange, selectedIds]);

  return {
    selectedIds,
    setSelectedIds,
    focusedId,
    setFocusedId,
    selectOnly: (id) => {
      setSelectedIds([id]);
      setFocusedId(id);
    },
    menu,
    setMenu,
    status,
    setStatus,
  };
}
