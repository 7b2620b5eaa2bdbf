// Where session files are: the last session's path in browser storage, and the names the page
// suggests for a session file.

export const LAST_SESSION_KEY = 'varelune:last-session:v1';
const SESSION_EXTENSION = '.vlsession';
const MAX_PATH_CHARS = 32_768;

/** An absolute path (POSIX or a drive letter) to a session file. */
export function isSessionPath(path: unknown): path is string {
  if (typeof path !== 'string' || path.length > MAX_PATH_CHARS || path.includes('\0')) return false;
  if (!path.startsWith('/') && !/^[A-Za-z]:[\\/]/.test(path)) return false;
  return path.toLowerCase().endsWith(SESSION_EXTENSION);
}

/** The page's storage, or null where reaching it fails (private modes, blocked storage). */
export function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const LastSessionStore = {
  remember(storage: Storage | null, path: string): boolean {
    if (storage === null || !isSessionPath(path)) return false;
    try {
      storage.setItem(LAST_SESSION_KEY, path);
      return true;
    } catch {
      return false;
    }
  },
  read(storage: Storage | null): string | null {
    if (storage === null) return null;
    try {
      const path = storage.getItem(LAST_SESSION_KEY);
      return isSessionPath(path) ? path : null;
    } catch {
      return null;
    }
  },
  forget(storage: Storage | null): boolean {
    if (storage === null) return false;
    try {
      storage.removeItem(LAST_SESSION_KEY);
      return true;
    } catch {
      return false;
    }
  },
};

/** The part of a path after its last "/". */
export function sessionFileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The save chooser's suggestion for a session that has no file yet. */
export function defaultSessionPath(leadFileName: string): string {
  return `${leadFileName.replace(/\.wav$/i, '')}${SESSION_EXTENSION}`;
}
