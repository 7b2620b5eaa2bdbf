import type { CleanedSettings, NoteGain, TuningSettings } from './records';

/** Keys the page keeps in its settings, history and sessions but never sends. */
export const PAGE_ONLY_SETTINGS_KEYS = [
  'markers',
  'chords',
  'harmonyChordNotes',
  'harmonyHoldNotes',
] as const;

// The back end keys its render caches by the settings text, so the order must be stable for one
// user; it follows the user's own collation (not code units), as the rest of the page's lists do.
const noteIdCollator = new Intl.Collator();

/**
 * The settings as they leave the page: without the page-only keys, and with noteGain always
 * present, holding only non-zero gains ordered by note id. The input is not modified.
 */
export function cleanSettings(settings: TuningSettings): CleanedSettings {
  const cleaned: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(settings)) {
    if ((PAGE_ONLY_SETTINGS_KEYS as readonly string[]).includes(key)) continue;
    cleaned[key] = value;
  }
  const gains: NoteGain[] = (settings.noteGain ?? []).filter((gain) => gain.gainDb !== 0);
  // Array sort is stable, so entries with equal ids keep their order.
  gains.sort((a, b) => noteIdCollator.compare(a.noteId, b.noteId));
  cleaned.noteGain = gains;
  return cleaned as unknown as CleanedSettings;
}
