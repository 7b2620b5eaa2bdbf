// What the page keeps about the session file: the last session's path in browser storage, the
// autosave clock and its one-second driver, the session keys that tell unsaved changes apart,
// and the copy of the history a save writes.
import { useEffect, useRef } from 'react';
import { createCanonicalJson, type CanonicalJson, type SessionUi } from '../domain/session';

export const LAST_SESSION_KEY = 'varelune:last-session:v1';
export const SESSION_EXTENSION = '.vlsession';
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

// ---- Autosave ---------------------------------------------------------------------------------

export const AUTOSAVE_INTERVAL_MS = 180_000;
export const AUTOSAVE_POLL_MS = 1_000;

export interface AutosaveClock {
  /** The earliest time (ms) of the next autosave. */
  next: number;
  saved(now: number): void;
  /** Whether to autosave now; a yes moves the next time on by the interval. */
  take(now: number, dirty: boolean, ready: boolean): boolean;
}

export function AutosaveClock(now: number): AutosaveClock {
  const clock: AutosaveClock = {
    next: now + AUTOSAVE_INTERVAL_MS,
    saved(at) {
      clock.next = at + AUTOSAVE_INTERVAL_MS;
    },
    take(at, dirty, ready) {
      if (!dirty || !ready || at < clock.next) return false;
      clock.next = at + AUTOSAVE_INTERVAL_MS;
      return true;
    },
  };
  return clock;
}

export interface AutosaveInputs {
  /** The lead's asset and the session path; null when either is missing. */
  scope: string | null;
  dirty: boolean;
  ready: boolean;
  saveCounter: number;
  save: () => Promise<unknown>;
}

/**
 * Autosaves at the first one-second poll at least three minutes after the latest of mount, a
 * change of recording or file, and the last save or open, while nothing runs, no pointer is held
 * and there are changes; never two at once.
 */
export function useAutosaveDriver(inputs: AutosaveInputs, now: () => number = Date.now): void {
  const latest = useRef(inputs);
  latest.current = inputs;
  const clock = useRef<AutosaveClock | null>(null);
  if (clock.current === null) clock.current = AutosaveClock(now());

  const { scope, saveCounter } = inputs;
  useEffect(() => {
    clock.current!.saved(now());
  }, [scope, saveCounter, now]);

  useEffect(() => {
    let pointerHeld = false;
    let running = false;
    const press = () => {
      pointerHeld = true;
    };
    const release = () => {
      pointerHeld = false;
    };
    window.addEventListener('pointerdown', press, true);
    window.addEventListener('pointerup', release, true);
    window.addEventListener('pointercancel', release, true);
    window.addEventListener('blur', release);
    const timer = window.setInterval(() => {
      const current = latest.current;
      if (running || current.scope === null) return;
      if (!clock.current!.take(now(), current.dirty, current.ready && !pointerHeld)) return;
      running = true;
      void current.save().finally(() => {
        running = false;
      });
    }, AUTOSAVE_POLL_MS);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('pointerdown', press, true);
      window.removeEventListener('pointerup', release, true);
      window.removeEventListener('pointercancel', release, true);
      window.removeEventListener('blur', release);
    };
  }, [now]);
}

// ---- Keys and the saved copy -------------------------------------------------------------------

export interface SingerKeyEntry {
  id: string;
  assetId: string | null;
  analysisId: string | null;
  renderId: string | null;
}

export interface SessionKeyInputs {
  ui: SessionUi;
  assetId: string | null;
  analysisId: string | null;
  renderId: string | null;
  singers: readonly SingerKeyEntry[];
}

function mix53(h1: number, h2: number): number {
  const a = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  const b = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(a ^ (a >>> 13), 3266489909);
  return 4294967296 * (2097151 & b) + (a >>> 0);
}

const LITERAL_LIMIT = 64;
const COMMA = 44;

// Two 53-bit hashes of a text, in one pass: 106 bits, so two different states never share a
// key in practice. The text comes in pieces (open, the parts joined by commas, close) and is
// hashed as if joined, without joining it: a history of thousands of snapshots is read once,
// never copied into one long string. Null while the text is short enough to stand as itself.
function digestOf(open: string, parts: readonly string[], close: string): string | null {
  let length = open.length + close.length + Math.max(0, parts.length - 1);
  for (const part of parts) length += part.length;
  if (length <= LITERAL_LIMIT) return null;
  let a1 = 0xdeadbeef ^ 1;
  let a2 = 0x41c6ce57 ^ 1;
  let b1 = 0xdeadbeef ^ 2;
  let b2 = 0x41c6ce57 ^ 2;
  const mix = (code: number) => {
    a1 = Math.imul(a1 ^ code, 2654435761);
    a2 = Math.imul(a2 ^ code, 1597334677);
    b1 = Math.imul(b1 ^ code, 2246822519);
    b2 = Math.imul(b2 ^ code, 3266489917);
  };
  const pieces = parts.length + 2;
  for (let piece = 0; piece < pieces; piece += 1) {
    if (piece > 1 && piece < pieces - 1) mix(COMMA);
    const text = piece === 0 ? open : piece === pieces - 1 ? close : parts[piece - 1]!;
    for (let i = 0; i < text.length; i += 1) mix(text.charCodeAt(i));
  }
  return `#${mix53(a1, a2).toString(36)}.${mix53(b1, b2).toString(36)}`;
}

/**
 * The studio's session key encoder: the canonical JSON of a value (keys sorted, undefined left
 * out of objects), except that an object or list whose text would be long stands as a digest of
 * its text. Texts are remembered by object identity, so after an edit only the changed path and
 * the lists holding it are encoded again, never the whole history.
 */
export function createSessionKeyEncoder(): CanonicalJson {
  return createCanonicalJson(digestOf);
}

export interface SessionKeys {
  session: string;
  /** The same without the playhead, so playing or seeking alone never autosaves. */
  autosave: string;
}

export function sessionKeys(encode: CanonicalJson, inputs: SessionKeyInputs): SessionKeys {
  const ids = [inputs.assetId, inputs.analysisId, inputs.renderId, inputs.singers] as const;
  const still = { ...inputs.ui, review: { ...inputs.ui.review, positionSeconds: 0, playing: false } };
  return { session: encode([inputs.ui, ...ids]), autosave: encode([still, ...ids]) };
}

/** The back end refuses a manifest above 16 MiB; the page keeps its estimate under this. */
export const SAVE_ESTIMATE_LIMIT = 15 * 1024 * 1024;

export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code < 0xdc00 && i + 1 < text.length) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

/**
 * The `SessionUi` a save writes: while the estimated manifest (this object plus the recordings'
 * records, `recordsBytes`) is above the limit, the oldest undo steps go first, then the farthest
 * redo steps. The live history keeps them all; only the saved copy is shorter.
 */
export function fitHistoryForSave(ui: SessionUi, recordsBytes: number, encode: CanonicalJson): SessionUi {
  const total = utf8Length(encode(ui)) + recordsBytes;
  if (total <= SAVE_ESTIMATE_LIMIT) return ui;
  const { past, future } = ui.history;
  // Each snapshot costs its text and a separating comma.
  let excess = total - SAVE_ESTIMATE_LIMIT;
  let dropPast = 0;
  while (excess > 0 && dropPast < past.length) {
    excess -= utf8Length(encode(past[dropPast])) + 1;
    dropPast += 1;
  }
  let keepFuture = future.length;
  while (excess > 0 && keepFuture > 0) {
    keepFuture -= 1;
    excess -= utf8Length(encode(future[keepFuture])) + 1;
  }
  return { ...ui, history: { ...ui.history, past: past.slice(dropPast), future: future.slice(0, keepFuture) } };
}
