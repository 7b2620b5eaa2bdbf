// The lead's note levels as the back end measured them, and the notes chosen in its editor: kept
// while the editor is hidden, so a visit to another workspace loses neither.
import type { NoteLevel } from './audio';
import { patched } from './patch';

export interface LeadNotes {
  readonly levels: readonly NoteLevel[];
  readonly levelsError: string | null;
  readonly selectedIds: readonly string[];
}

export type LeadNotesAction = { type: 'leadNotes/reported'; notes: Partial<LeadNotes> };

export const initialLeadNotes: LeadNotes = Object.freeze<LeadNotes>({ levels: [], levelsError: null, selectedIds: [] });

export function leadNotesReducer(state: LeadNotes, action: LeadNotesAction): LeadNotes {
  return action.type === 'leadNotes/reported' ? patched(state, action.notes) : state;
}
