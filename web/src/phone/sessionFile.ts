// The phone session file: "DAZODUVU", the length of the JSON as u32 little-endian, the JSON
// {version 1, name, settings, analysis}, then the working copy's WAV bytes to the end.
import type { PitchAnalysis, TuningSettings } from '../domain/audio';

const SESSION_MAGIC = 'DAZODUVU';
const MAX_SESSION_JSON_BYTES = 20_971_520;
const SESSION_EXTENSION = '.dazoduvu';

export const NOT_A_SESSION = 'Choose a Phone edition .dazoduvu session.';
export const DAMAGED_SESSION = 'This session is damaged.';
export const UNSUPPORTED_SESSION = 'Unsupported session.';
export const DAMAGED_SETTINGS = 'The saved correction settings are damaged.';
export const NOTES_MISMATCH =
  'Session notes do not match this audio. The vocal was loaded; saved edits were not applied.';

const HEADER_BYTES = 12;

interface PhoneSession {
  name: string;
  settings: TuningSettings;
  analysis: PitchAnalysis;
}

/** What a session file holds once its frame and JSON are read; the parts are checked later. */
export interface ReadSession {
  name: string;
  settings: unknown;
  analysis: unknown;
  wav: Uint8Array;
}

export function writeSessionFile(session: PhoneSession, wav: Uint8Array): Uint8Array {
  const json = new TextEncoder().encode(
    JSON.stringify({ version: 1, name: session.name, settings: session.settings, analysis: session.analysis }),
  );
  const out = new Uint8Array(HEADER_BYTES + json.length + wav.length);
  for (let i = 0; i < SESSION_MAGIC.length; i += 1) out[i] = SESSION_MAGIC.charCodeAt(i);
  new DataView(out.buffer).setUint32(8, json.length, true);
  out.set(json, HEADER_BYTES);
  out.set(wav, HEADER_BYTES + json.length);
  return out;
}

/** Reads the frame and the JSON; throws with the text the page shows. */
export function readSessionFile(bytes: Uint8Array): ReadSession {
  if (bytes.length < HEADER_BYTES || String.fromCharCode(...bytes.subarray(0, 8)) !== SESSION_MAGIC) {
    throw new Error(NOT_A_SESSION);
  }
  const n = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(8, true);
  // The WAV after the JSON is at least one byte.
  if (n > MAX_SESSION_JSON_BYTES || n + HEADER_BYTES >= bytes.length) throw new Error(DAMAGED_SESSION);
  const parsed: unknown = JSON.parse(new TextDecoder().decode(bytes.subarray(HEADER_BYTES, HEADER_BYTES + n)));
  const json = (typeof parsed === 'object' && parsed !== null ? parsed : {}) as Record<string, unknown>;
  if (json.version !== 1 || typeof json.name !== 'string' || json.analysis == null || json.settings == null) {
    throw new Error(UNSUPPORTED_SESSION);
  }
  return { name: json.name, settings: json.settings, analysis: json.analysis, wav: bytes.slice(HEADER_BYTES + n) };
}

/** Every text anywhere in `value` that is a key of `ids` replaced by its value; the rest kept. */
function remapped(value: unknown, ids: ReadonlyMap<string, string>): unknown {
  if (typeof value === 'string') return ids.get(value) ?? value;
  if (Array.isArray(value)) return value.map((item) => remapped(item, ids));
  if (typeof value === 'object' && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, remapped(item, ids)]));
  }
  return value;
}

function noteIdsOf(analysis: unknown): string[] | null {
  const notes = (analysis as { notes?: unknown } | null)?.notes;
  if (!Array.isArray(notes)) return null;
  return notes.map((note) => String((note as { id?: unknown } | null)?.id));
}

/**
 * The saved settings for the newly analysed vocal: the i-th saved note id becomes the i-th new
 * one wherever it appears. Throws when the note lists differ in length or the settings are not
 * correction settings.
 */
export function settingsForNewAnalysis(saved: ReadSession, analysis: PitchAnalysis): TuningSettings {
  const savedIds = noteIdsOf(saved.analysis);
  if (savedIds === null || savedIds.length !== analysis.notes.length) throw new Error(NOTES_MISMATCH);
  const ids = new Map(savedIds.map((id, index) => [id, analysis.notes[index]!.id]));
  const settings = remapped(saved.settings, ids) as Record<string, unknown> | null;
  if (
    typeof settings !== 'object' ||
    settings === null ||
    Array.isArray(settings) ||
    !Array.isArray(settings.noteOverrides) ||
    typeof settings.correctionAmount !== 'number' ||
    !Number.isFinite(settings.correctionAmount)
  ) {
    throw new Error(DAMAGED_SETTINGS);
  }
  return settings as unknown as TuningSettings;
}

/** The name without its last extension: "take.m4a" → "take". */
function baseName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function sessionFileName(name: string): string {
  return `${baseName(name)}${SESSION_EXTENSION}`;
}

export function exportFileName(name: string): string {
  return `${baseName(name)}-corrected.wav`;
}
