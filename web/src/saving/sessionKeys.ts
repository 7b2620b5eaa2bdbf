// The session keys that tell unsaved changes apart, and the copy of the history a save writes.
import { createCanonicalJson, utf8Length, type CanonicalJson, type CanonicalSize, type SessionUi } from '../domain/session';
import type { SessionKeys } from '../domain/sessionFile';
import { breathe } from '../shell/slices';

export type { SessionKeys };
export { utf8Length };

interface SingerKeyEntry {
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

export function sessionKeys(encode: CanonicalJson, inputs: SessionKeyInputs): SessionKeys {
  const ids = [inputs.assetId, inputs.analysisId, inputs.renderId, inputs.singers] as const;
  const still = { ...inputs.ui, review: { ...inputs.ui.review, positionSeconds: 0, playing: false } };
  return { session: encode([inputs.ui, ...ids]), autosave: encode([still, ...ids]) };
}

/** The back end refuses a manifest above 16 MiB; the page keeps its estimate under this. */
export const SAVE_ESTIMATE_LIMIT = 15 * 1024 * 1024;

/**
 * The `SessionUi` a save writes: while the estimated manifest (this object plus the recordings'
 * records, `recordsBytes`) is above the limit, the oldest undo steps go first, then the farthest
 * redo steps. The live history keeps them all; only the saved copy is shorter.
 */
export function fitHistoryForSave(ui: SessionUi, recordsBytes: number, size: CanonicalSize): SessionUi {
  const total = size(ui) + recordsBytes;
  if (total <= SAVE_ESTIMATE_LIMIT) return ui;
  const { past, future } = ui.history;
  // Each snapshot costs its text and a separating comma.
  let excess = total - SAVE_ESTIMATE_LIMIT;
  let dropPast = 0;
  while (excess > 0 && dropPast < past.length) {
    excess -= size(past[dropPast]) + 1;
    dropPast += 1;
  }
  let keepFuture = future.length;
  while (excess > 0 && keepFuture > 0) {
    keepFuture -= 1;
    excess -= size(future[keepFuture]) + 1;
  }
  return { ...ui, history: { ...ui.history, past: past.slice(dropPast), future: future.slice(0, keepFuture) } };
}

/**
 * `size(value)`, its nested records and lists counted first, a slice of the page's time at a time.
 * The counter remembers each one's size by identity, so the last step only adds sizes up: a
 * ten-minute song's analysis or undo history counted at once held the page's thread for a
 * quarter to half a second per recording, after every edit's autosave.
 */
export async function measuredInSlices(size: CanonicalSize, value: unknown, depth = 3): Promise<number> {
  if (value !== null && typeof value === 'object' && depth > 0) {
    for (const member of Array.isArray(value) ? value : Object.values(value)) {
      if (member !== null && typeof member === 'object') await measuredInSlices(size, member, depth - 1);
    }
  }
  await breathe();
  return size(value);
}
