// Saving and opening the one-file session, as the frame runs them. The back end's session
// commands answer for themselves; a failure reaches the user as the session error.
import type { SaveRequest } from '../shell';
import { DesktopService, FileDialogs, normaliseError } from '../shell';

export const LAST_SESSION_KEY = 'varelune:last-session:v1';

export const LastSessionStore = {
  read(): string | null {
    try {
      return localStorage.getItem(LAST_SESSION_KEY);
    } catch {
      return null;
    }
  },
  write(path: string): void {
    try {
      localStorage.setItem(LAST_SESSION_KEY, path);
    } catch {
      // The next start simply does not reopen it.
    }
  },
  clear(): void {
    try {
      localStorage.removeItem(LAST_SESSION_KEY);
    } catch {
      // Nothing stored that could be reopened, or nothing that can be done.
    }
  },
};

export function sessionFileName(path: string): string {
  return path.split('/').pop() ?? path;
}

export function defaultSessionName(recordingName: string): string {
  return `${recordingName.replace(/\.wav$/i, '')}.vlsession`;
}

export type SaveOutcome = { kind: 'saved'; path: string } | { kind: 'cancelled' } | { kind: 'failed'; message: string };

/** Writes the session; the path is asked for when there is none yet or for Save as. */
export async function writeSession(
  request: Omit<SaveRequest, 'path'>,
  sessionPath: string | null,
  saveAs: boolean,
  recordingName: string,
): Promise<SaveOutcome> {
  try {
    let path = saveAs ? null : sessionPath;
    if (path === null) path = await FileDialogs.saveSession(defaultSessionName(recordingName));
    if (path === null) return { kind: 'cancelled' };
    await DesktopService.saveSession({ ...request, path });
    LastSessionStore.write(path);
    return { kind: 'saved', path };
  } catch (failure) {
    return { kind: 'failed', message: normaliseError(failure, 'save_session').message };
  }
}

export type OpenOutcome = { kind: 'opened'; path: string } | { kind: 'cancelled' } | { kind: 'failed'; message: string };

/** Reads a session file (asking for one when no path is given) and makes it the loaded session. */
export async function readSession(path: string | null): Promise<OpenOutcome> {
  try {
    const chosen = path ?? (await FileDialogs.pickSession());
    if (chosen === null) return { kind: 'cancelled' };
    const prepared = await DesktopService.prepareSession(chosen);
    await DesktopService.activateSession(prepared.ticket);
    LastSessionStore.write(chosen);
    return { kind: 'opened', path: chosen };
  } catch (failure) {
    return { kind: 'failed', message: normaliseError(failure, 'prepare_session').message };
  }
}
