// Whether two settings records render the same audio. The key leaves out what the back end does
// not read or reads alike: page-only keys, zero gains, neutral attacks, the order of gain, attack
// and override entries, and an absent list against an empty one.
import { cleanSettings, type NoteAttack, type NoteOverride, type TuningSettings } from '../audio';
import { createCanonicalJson } from './canonicalJson';
import type { SessionState } from './state';

const OPTIONAL_LISTS = [
  'noteGain',
  'noteCorrection',
  'noteLengths',
  'noteTiming',
  'noteVibrato',
  'noteAttacks',
  'noteSplits',
  'noteMerges',
] as const;

const canonical = createCanonicalJson();
// Settings records are immutable, so one key per record serves every view of it.
const keys = new WeakMap<TuningSettings, string>();

function byNoteId(a: { noteId: string }, b: { noteId: string }): number {
  return a.noteId < b.noteId ? -1 : a.noteId > b.noteId ? 1 : 0;
}

export function settingsKey(settings: TuningSettings): string {
  const known = keys.get(settings);
  if (known !== undefined) return known;
  const cleaned: Record<string, unknown> = { ...cleanSettings(settings) };
  cleaned.noteAttacks = (settings.noteAttacks ?? [])
    .filter((attack: NoteAttack) => attack.amount !== 0 || attack.shiftCents !== 0)
    .sort(byNoteId);
  cleaned.noteOverrides = (settings.noteOverrides ?? []).slice().sort(byNoteId as (a: NoteOverride, b: NoteOverride) => number);
  for (const list of OPTIONAL_LISTS) {
    const value = cleaned[list];
    if (value === undefined || (Array.isArray(value) && value.length === 0)) delete cleaned[list];
  }
  const key = canonical(cleaned);
  keys.set(settings, key);
  return key;
}

/** The render was made for other settings, or baked gains with the first envelope. */
export function isRenderStale(state: SessionState): boolean {
  const render = state.render;
  if (render.kind !== 'done') return false;
  if (settingsKey(render.settings) !== settingsKey(state.settings)) return true;
  const version = render.render.noteGainEnvelopeVersion ?? 1;
  return version < 2 && (render.settings.noteGain ?? []).some((gain) => gain.gainDb !== 0);
}
