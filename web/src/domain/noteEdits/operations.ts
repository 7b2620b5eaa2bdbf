// The page's split and merge operations on the settings, and the short labels of edited notes.
// Operations never throw: a refused edit is null, and the caller says why.
import type { NoteGain, SungNote, TuningSettings } from '../audio';
import { splitError } from './effectiveNotes';

/** Each analysis note id with its 1-based place in the analysis's own note list. */
export function noteNumbers(notes: readonly SungNote[]): Map<string, number> {
  return new Map(notes.map((note, index) => [note.id, index + 1]));
}

/** "3", "3a", "3ab", "4+5", "3a+3b"; an id of neither form is shown as it is. */
export function noteLabel(id: string, numbers: ReadonlyMap<string, number>): string {
  const number = numbers.get(id);
  if (number !== undefined) return String(number);
  if (id.includes('+')) return id.split('+').map((piece) => noteLabel(piece, numbers)).join('+');
  if (id.endsWith(':a') || id.endsWith(':b')) return `${noteLabel(id.slice(0, -2), numbers)}${id.slice(-1)}`;
  return id;
}

const PER_NOTE_LISTS = [
  'noteOverrides',
  'noteCorrection',
  'noteTiming',
  'noteLengths',
  'noteAttacks',
  'noteVibrato',
  'noteGain',
] as const;

/**
 * The settings without any per-note edit that names one of `ids`; an absent list stays absent,
 * and splits, merges and the harmony note lists are left alone.
 */
export function clearNoteEdits(settings: TuningSettings, ids: readonly string[]): TuningSettings {
  const gone = new Set(ids);
  const next: Record<string, unknown> = { ...settings };
  for (const key of PER_NOTE_LISTS) {
    const list = settings[key] as readonly { noteId: string }[] | undefined;
    if (list === undefined) continue;
    next[key] = list.filter((entry) => !gone.has(entry.noteId));
  }
  return next as unknown as TuningSettings;
}

function gainOf(settings: TuningSettings, id: string): number {
  return settings.noteGain?.find((gain) => gain.noteId === id)?.gainDb ?? 0;
}

/**
 * The settings with the note split at `atSeconds`, or null when that is not allowed. The note's
 * volume survives on both parts; its other per-note edits do not.
 */
export function splitNote(
  settings: TuningSettings,
  notes: readonly SungNote[],
  noteId: string,
  atSeconds: number,
): TuningSettings | null {
  const note = notes.find((candidate) => candidate.id === noteId);
  // A merged note is never split: splits apply before merges, so its id would not exist yet.
  if (note === undefined || noteId.includes('+') || splitError(note, atSeconds) !== null) return null;
  const gain = gainOf(settings, noteId);
  const cleared = clearNoteEdits(settings, [noteId]);
  const gains: NoteGain[] = (cleared.noteGain ?? []).slice();
  if (gain !== 0) gains.push({ noteId: `${noteId}:a`, gainDb: gain }, { noteId: `${noteId}:b`, gainDb: gain });
  return {
    ...cleared,
    noteGain: gains,
    noteSplits: [...(settings.noteSplits ?? []), { noteId, atSeconds }],
  };
}

/** The note after `noteId` in the list, or null when it is the last or absent. */
export function nextNote(notes: readonly SungNote[], noteId: string): SungNote | null {
  const index = notes.findIndex((note) => note.id === noteId);
  return index < 0 ? null : (notes[index + 1] ?? null);
}

export interface MergePlan {
  next: SungNote;
  resultId: string;
  /** The note whose split a merge of its own two parts undoes, or null. */
  undoesSplitOf: string | null;
}

/** What merging `noteId` with the note after it yields, or null when there is no next note. */
export function mergePlan(notes: readonly SungNote[], noteId: string): MergePlan | null {
  const next = nextNote(notes, noteId);
  if (next === null) return null;
  if (noteId.endsWith(':a')) {
    const prefix = noteId.slice(0, -2);
    if (next.id === `${prefix}:b`) return { next, resultId: prefix, undoesSplitOf: prefix };
  }
  return { next, resultId: `${noteId}+${next.id}`, undoesSplitOf: null };
}

/**
 * The settings with `noteId` merged into the note after it, or null when that is not allowed
 * (no next note, or the two volumes differ). A note's own two parts are rejoined by removing
 * the split, so it comes back as detected.
 */
export function mergeNote(
  settings: TuningSettings,
  notes: readonly SungNote[],
  noteId: string,
): TuningSettings | null {
  const plan = mergePlan(notes, noteId);
  if (plan === null) return null;
  const gain = gainOf(settings, noteId);
  if (gain !== gainOf(settings, plan.next.id)) return null;
  const cleared = clearNoteEdits(settings, [noteId, plan.next.id]);
  const next: TuningSettings = { ...cleared };
  if (gain !== 0) next.noteGain = [...(cleared.noteGain ?? []), { noteId: plan.resultId, gainDb: gain }];
  if (plan.undoesSplitOf !== null) {
    const prefix = plan.undoesSplitOf;
    next.noteSplits = (settings.noteSplits ?? []).filter((split) => split.noteId !== prefix);
  } else {
    next.noteMerges = [...(settings.noteMerges ?? []), { noteIds: [noteId, plan.next.id] }];
  }
  return next;
}
