// The session file as the page knows it: where it is, what was last written or opened (the keys
// that tell unsaved changes apart), and what the toolbar says about it.
import { NOT_SAVED_YET } from './frame';
import { patched } from './patch';

export interface SessionKeys {
  session: string;
  /** The same without the playhead, so playing or seeking alone never autosaves. */
  autosave: string;
}

export type PathPrompt = { kind: 'save'; defaultPath: string } | { kind: 'open' };

export interface SessionFile {
  readonly path: string | null;
  /** The keys of the song as last saved or opened; null for a session never written. */
  readonly saved: SessionKeys | null;
  /** Grows with every save and open, which restart the autosave clock. */
  readonly saveCounter: number;
  readonly lastSavedAt: number | null;
  readonly statusText: string;
  readonly progressText: string | null;
  readonly error: string | null;
  readonly autosaveError: string | null;
  /** An opened session's playhead, applied once the engine has its recording loaded. */
  readonly pendingSeek: number | null;
  /** The typed-path dialog a save or an open waits on, when there is no chooser. */
  readonly pathPrompt: PathPrompt | null;
}

export type SessionFileAction =
  | { type: 'sessionFile/changed'; file: Partial<SessionFile> }
  /** A save or an open finished: the file, its keys and status, and the autosave clock restarts. */
  | { type: 'sessionFile/written'; file: Pick<SessionFile, 'path' | 'saved' | 'lastSavedAt' | 'statusText'> & Partial<SessionFile> }
  /** A new lead: a new, unsaved session, with no message left from the one before. */
  | { type: 'sessionFile/reset' };

export const initialSessionFile: SessionFile = Object.freeze({
  path: null,
  saved: null,
  saveCounter: 0,
  lastSavedAt: null,
  statusText: NOT_SAVED_YET,
  progressText: null,
  error: null,
  autosaveError: null,
  pendingSeek: null,
  pathPrompt: null,
});

export function sessionFileReducer(state: SessionFile, action: SessionFileAction): SessionFile {
  switch (action.type) {
    case 'sessionFile/changed':
      return patched(state, action.file);
    case 'sessionFile/written':
      return { ...state, autosaveError: null, ...action.file, saveCounter: state.saveCounter + 1 };
    case 'sessionFile/reset':
      // A failed save's message was about the session that is gone.
      return { ...state, path: null, saved: null, lastSavedAt: null, error: null, autosaveError: null, statusText: NOT_SAVED_YET };
    default:
      return state;
  }
}
