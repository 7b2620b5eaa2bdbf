// The lead's note levels as the back end measured them, and the notes chosen in its editor: kept
// while the editor is hidden, so a visit to another workspace loses neither.
import type { NoteLevel } from './audio';

export interface LeadNotes {
  readonly levels: readonly NoteLevel[];
  readonly levelsError: string | null;
  readonly selectedIds: readonly string[];
}

export const initialLeadNotes: LeadNotes = Object.freeze<LeadNotes>({ levels: [], levelsError: null, selectedIds: [] });
