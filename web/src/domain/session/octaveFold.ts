// When the back end's octave fold moves a note by an octave, a pitch decision made on the
// unfolded note would now lie an octave away from what was sung; it follows the note instead.
import type { NoteMerge, NoteOverride, NoteSplit, PitchAnalysis, TuningSettings } from '../audio';
import { effectiveNotes } from '../noteEdits';

// A manual target must stay this close to the measured pitch (the back end refuses more).
const REACH_SEMITONES = 2;

/**
 * Folds the target decisions of settings records against one folded analysis. Records that
 * share their split and merge lists (every undo snapshot of one note layout) measure once.
 */
export function createOctaveFold(folded: PitchAnalysis): (settings: TuningSettings) => TuningSettings {
  const measuredBy = new Map<readonly NoteSplit[] | undefined, Map<readonly NoteMerge[] | undefined, Map<string, number> | null>>();

  function measuredMidi(settings: TuningSettings): Map<string, number> | null {
    let byMerges = measuredBy.get(settings.noteSplits);
    if (byMerges === undefined) {
      byMerges = new Map();
      measuredBy.set(settings.noteSplits, byMerges);
    }
    if (byMerges.has(settings.noteMerges)) return byMerges.get(settings.noteMerges)!;
    let midi: Map<string, number> | null;
    try {
      const notes = effectiveNotes(folded.notes, folded.frames, settings.noteSplits, settings.noteMerges);
      midi = new Map();
      // The first note of an id wins, as everywhere note ids are looked up.
      for (const note of notes) if (!midi.has(note.id)) midi.set(note.id, note.measuredMidi);
    } catch {
      // Edits that no longer apply leave the record as it is.
      midi = null;
    }
    byMerges.set(settings.noteMerges, midi);
    return midi;
  }

  return (settings) => {
    if (!settings.noteOverrides.some((entry) => entry.mode === 'target')) return settings;
    const midiOf = measuredMidi(settings);
    if (midiOf === null) return settings;
    let moved = false;
    const overrides = settings.noteOverrides.map((entry): NoteOverride => {
      if (entry.mode !== 'target') return entry;
      const measured = midiOf.get(entry.noteId);
      if (measured === undefined || Math.abs(entry.midi - measured) <= REACH_SEMITONES) return entry;
      const candidate = [entry.midi - 12, entry.midi + 12].find(
        (midi) => midi >= 0 && midi <= 127 && Math.abs(midi - measured) <= REACH_SEMITONES,
      );
      if (candidate === undefined) return entry;
      moved = true;
      return { ...entry, midi: candidate };
    });
    return moved ? { ...settings, noteOverrides: overrides } : settings;
  };
}
