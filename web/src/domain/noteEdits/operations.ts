// Every per-note change the page makes to the settings: split and merge, the short labels of
// edited notes, and the operation records the editors send. Operations never throw: a refused
// split or merge is null, and the caller says why.
import type {
  NoteAttack,
  NoteGain,
  NoteOverride,
  NoteTiming,
  NoteVibrato,
  SungNote,
  TuningSettings,
  VibratoControl,
} from '../audio';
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
function clearNoteEdits(settings: TuningSettings, ids: readonly string[]): TuningSettings {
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
function nextNote(notes: readonly SungNote[], noteId: string): SungNote | null {
  const index = notes.findIndex((note) => note.id === noteId);
  return index < 0 ? null : (notes[index + 1] ?? null);
}

interface MergePlan {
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

// ---- Per-note decisions as operation records --------------------------------------------------

export const MAX_NOTE_GAIN_DB = 12;
const DEFAULT_OPENING = Object.freeze({ amount: 0, shiftCents: 0, durationMs: 300 });

type OpeningPatch = Partial<Omit<NoteAttack, 'noteId'>>;

export type NoteEditOperation =
  | { kind: 'pitch'; overrides: readonly NoteOverride[] }
  | { kind: 'timing'; timing: readonly NoteTiming[] }
  | { kind: 'volumeBatch'; gains: readonly NoteGain[] }
  | { kind: 'volume'; ids: readonly string[]; gainDb: number; group?: string }
  | { kind: 'correction'; ids: readonly string[]; amount: number }
  | { kind: 'originalPitch'; ids: readonly string[] }
  | { kind: 'automaticPitch'; ids: readonly string[] }
  | { kind: 'originalTimingLength'; ids: readonly string[] }
  | { kind: 'automaticTiming'; ids: readonly string[] }
  | { kind: 'resetOpening'; ids: readonly string[] }
  | { kind: 'resetVibrato'; ids: readonly string[] }
  | { kind: 'opening'; ids: readonly string[]; patch: OpeningPatch }
  | { kind: 'vibrato'; ids: readonly string[]; value: VibratoControl };

type NoteList = 'noteOverrides' | 'noteCorrection' | 'noteTiming' | 'noteLengths' | 'noteAttacks' | 'noteVibrato' | 'noteGain';

export function clampGainDb(gainDb: number): number {
  return Math.min(MAX_NOTE_GAIN_DB, Math.max(-MAX_NOTE_GAIN_DB, gainDb));
}

/** The list without the entries of `ids`, then `added`; an absent list counts as empty. */
function replaced<T extends { noteId: string }>(list: readonly T[] | undefined, ids: Iterable<string>, added: readonly T[]): T[] {
  const gone = new Set(ids);
  return [...(list ?? []).filter((entry) => !gone.has(entry.noteId)), ...added];
}

/** The settings without the entries of `ids` in the named lists; an absent list stays absent. */
function removed(settings: TuningSettings, ids: readonly string[], lists: readonly NoteList[]): TuningSettings {
  const next: Record<string, unknown> = { ...settings };
  for (const key of lists) {
    const list = settings[key] as readonly { noteId: string }[] | undefined;
    if (list !== undefined) next[key] = replaced(list, ids, []);
  }
  return next as unknown as TuningSettings;
}

/**
 * One note left as sung (`noteId` given), or every pitch correction reset: the correction
 * panel's "Reset pitch".
 */
export function originalPitch(settings: TuningSettings, noteId?: string): TuningSettings {
  if (noteId === undefined) {
    return {
      ...settings,
      correctionAmount: 0,
      noteCorrection: [],
      noteOverrides: [],
      noteAttacks: [],
      noteVibrato: [],
      vibrato: { reduction: 0, limitCents: null },
      vibratoAmount: 1,
      preserveVibrato: true,
    };
  }
  const next = removed(settings, [noteId], ['noteCorrection', 'noteAttacks', 'noteVibrato']);
  return { ...next, noteOverrides: replaced(settings.noteOverrides, [noteId], [{ mode: 'unchanged', noteId }]) };
}

/** Every note back at its recorded time and length, and phrase alignment off: "Reset timing". */
export function resetTiming(settings: TuningSettings): TuningSettings {
  const next: TuningSettings = { ...settings, noteTiming: [], noteLengths: [] };
  if (settings.quantization) next.quantization = { ...settings.quantization, enabled: false };
  return next;
}

/**
 * The settings after one operation. Only "volume" and "volumeBatch" return the very same value
 * when they change nothing; every other operation returns a new value.
 */
export function applyNoteEdit(settings: TuningSettings, operation: NoteEditOperation): TuningSettings {
  switch (operation.kind) {
    case 'pitch':
      return {
        ...settings,
        noteOverrides: replaced(settings.noteOverrides, operation.overrides.map((entry) => entry.noteId), operation.overrides),
      };
    case 'timing':
      return {
        ...settings,
        noteTiming: replaced(settings.noteTiming, operation.timing.map((entry) => entry.noteId), operation.timing),
      };
    case 'volumeBatch': {
      const { gains } = operation;
      // A gain that is not a number is refused whole rather than stored as NaN.
      if (gains.some((gain) => !Number.isFinite(gain.gainDb))) return settings;
      const clamped = gains.map((gain) => ({ noteId: gain.noteId, gainDb: clampGainDb(gain.gainDb) }));
      if (clamped.every((gain) => gainOf(settings, gain.noteId) === gain.gainDb)) return settings;
      return {
        ...settings,
        noteGain: replaced(settings.noteGain, clamped.map((gain) => gain.noteId), clamped.filter((gain) => gain.gainDb !== 0)),
      };
    }
    case 'volume': {
      if (!Number.isFinite(operation.gainDb)) return settings;
      const gainDb = clampGainDb(operation.gainDb);
      if (operation.ids.every((id) => gainOf(settings, id) === gainDb)) return settings;
      const added = gainDb === 0 ? [] : operation.ids.map((noteId) => ({ noteId, gainDb }));
      return { ...settings, noteGain: replaced(settings.noteGain, operation.ids, added) };
    }
    case 'correction': {
      const ids = new Set(operation.ids);
      const amount = Math.min(1, Math.max(0, operation.amount));
      return {
        ...settings,
        noteOverrides: settings.noteOverrides.filter((entry) => !(entry.mode === 'unchanged' && ids.has(entry.noteId))),
        noteCorrection: replaced(settings.noteCorrection, operation.ids, operation.ids.map((noteId) => ({ noteId, amount }))),
      };
    }
    case 'originalPitch':
      return operation.ids.reduce((next, id) => originalPitch(next, id), { ...settings });
    case 'automaticPitch':
      return removed(settings, operation.ids, ['noteOverrides', 'noteCorrection', 'noteAttacks', 'noteVibrato']);
    case 'originalTimingLength':
      return {
        ...removed(settings, operation.ids, ['noteLengths']),
        noteTiming: replaced(settings.noteTiming, operation.ids, operation.ids.map((noteId) => ({ noteId, offsetSeconds: 0 }))),
      };
    case 'automaticTiming':
      return removed(settings, operation.ids, ['noteTiming']);
    case 'resetOpening':
      return removed(settings, operation.ids, ['noteAttacks']);
    case 'resetVibrato':
      return removed(settings, operation.ids, ['noteVibrato']);
    case 'opening': {
      const attacks = operation.ids.map((noteId): NoteAttack => {
        const existing = settings.noteAttacks?.find((attack) => attack.noteId === noteId);
        return { ...DEFAULT_OPENING, ...existing, ...operation.patch, noteId };
      });
      return { ...settings, noteAttacks: replaced(settings.noteAttacks, operation.ids, attacks) };
    }
    case 'vibrato': {
      const { reduction, limitCents } = operation.value;
      const entries = operation.ids.map((noteId): NoteVibrato => ({ noteId, reduction, limitCents }));
      return { ...settings, noteVibrato: replaced(settings.noteVibrato, operation.ids, entries) };
    }
  }
}
