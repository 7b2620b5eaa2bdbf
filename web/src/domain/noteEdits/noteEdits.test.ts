import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { sungNote as note, tuningSettings as settings } from '../../testing/records';
import type { NoteMerge, NoteSplit, PitchFrame, SungNote, TuningSettings } from '../audio';
import {
  effectiveNotes,
  measured,
  NoteEditError,
  mergeNote,
  mergePlan,
  noteLabel,
  noteNumbers,
  splitError,
  splitNote,
} from '.';

// The back end's note-edit tests read the same file; both sides must give what it says.
const CASES = resolve(__dirname, '../../../../app/tests/data/note_edits_cases.json');

// JSON cannot hold NaN or infinity, so the file spells them as strings.
function number(value: unknown): number {
  if (value === 'NaN') return Number.NaN;
  if (value === 'Infinity') return Number.POSITIVE_INFINITY;
  if (value === '-Infinity') return Number.NEGATIVE_INFINITY;
  return value as number;
}

interface RawSplit {
  noteId: string;
  atSeconds: number | string;
}

interface CaseFile {
  analysis: { frames: PitchFrame[]; notes: SungNote[] };
  effectiveNotes: { name: string; noteSplits: RawSplit[]; noteMerges: NoteMerge[]; notes?: SungNote[]; error?: string }[];
  splitError: { name: string; note: SungNote; atSeconds: number | string; error: string | null }[];
  measured: { name: string; frames: PitchFrame[]; id: string; startSeconds: number; endSeconds: number; parent: SungNote; note: SungNote }[];
}

const cases = JSON.parse(readFileSync(CASES, 'utf8')) as CaseFile;

function expectNotes(actual: readonly SungNote[], expected: readonly SungNote[]): void {
  expect(actual.map((note) => note.id)).toEqual(expected.map((note) => note.id));
  expected.forEach((want, index) => {
    const got = actual[index]!;
    expect({ ...got, measuredMidi: 0, confidence: 0 }).toEqual({ ...want, measuredMidi: 0, confidence: 0 });
    expect(got.measuredMidi).toBeCloseTo(want.measuredMidi, 9);
    expect(got.confidence).toBeCloseTo(want.confidence, 9);
  });
}

describe('effectiveNotes, the shared cases', () => {
  const { frames, notes } = cases.analysis;
  it.each(cases.effectiveNotes.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const splits: NoteSplit[] = c.noteSplits.map((split) => ({ noteId: split.noteId, atSeconds: number(split.atSeconds) }));
    const before = JSON.stringify([notes, splits, c.noteMerges]);
    if (c.error !== undefined) {
      expect(() => effectiveNotes(notes, frames, splits, c.noteMerges)).toThrow(new NoteEditError(c.error));
    } else {
      expectNotes(effectiveNotes(notes, frames, splits, c.noteMerges), c.notes!);
    }
    expect(JSON.stringify([notes, splits, c.noteMerges])).toBe(before);
  });
});

describe('splitError, the shared cases', () => {
  it.each(cases.splitError.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(splitError(c.note, number(c.atSeconds))).toBe(c.error);
  });
});

describe('measured, the shared cases', () => {
  it.each(cases.measured.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expectNotes([measured(c.frames, c.id, c.startSeconds, c.endSeconds, c.parent)], [c.note]);
  });
});

const FIVE = [note('n1', 0, 1), note('n2', 1, 2), note('n3', 2, 3), note('n4', 3, 4), note('n5', 4, 5)];

describe('noteLabel', () => {
  const numbers = noteNumbers(FIVE);
  const labels: [string, string][] = [
    ['n3', '3'],
    ['n3:a', '3a'],
    ['n3:a:b', '3ab'],
    ['n4+n5', '4+5'],
    ['n3:a+n3:b', '3a+3b'],
    ['other-note', 'other-note'],
  ];
  it.each(labels)('labels %s as %s', (id, label) => {
    expect(noteLabel(id, numbers)).toBe(label);
  });
});

describe('splitNote', () => {
  it('keeps the volume on both parts and drops the other per-note edits of the note', () => {
    const before = settings({
      noteGain: [{ noteId: 'n2', gainDb: -3 }, { noteId: 'n1', gainDb: 2 }],
      noteOverrides: [{ mode: 'target', noteId: 'n2', midi: 61 }],
      noteTiming: [{ noteId: 'n2', offsetSeconds: 0.1 }],
    });
    expect(splitNote(before, FIVE, 'n2', 1.5)).toEqual({
      ...before,
      noteGain: [{ noteId: 'n1', gainDb: 2 }, { noteId: 'n2:a', gainDb: -3 }, { noteId: 'n2:b', gainDb: -3 }],
      noteOverrides: [],
      noteTiming: [],
      noteSplits: [{ noteId: 'n2', atSeconds: 1.5 }],
    });
  });

  const refused: [string, string, number][] = [
    ['a missing note', 'n9', 1.5],
    ['a position 39 ms from the start', 'n2', 1.039],
    ['a position that is not a number', 'n2', Number.NaN],
    ['an infinite position', 'n2', Number.POSITIVE_INFINITY],
    ['a merged note', 'n2+n3', 2],
  ];
  it.each(refused)('gives null for %s', (_name, id, at) => {
    const notes = [...FIVE, note('n2+n3', 1, 3)];
    expect(splitNote(settings(), notes, id, at)).toBeNull();
  });
});

describe('mergeNote', () => {
  const split = [note('n1', 0, 1), note('n2:a', 1, 1.5), note('n2:b', 1.5, 2), note('n3', 2, 3)];
  const nested = [note('n2:a:a', 1, 1.2), note('n2:a:b', 1.2, 1.5), note('n2:b', 1.5, 2)];
  const cases: [string, TuningSettings, SungNote[], string, TuningSettings | null][] = [
    ['two notes at -3 dB keep -3 dB',
      settings({ noteGain: [{ noteId: 'n1', gainDb: -3 }, { noteId: 'n2', gainDb: -3 }] }), FIVE, 'n1',
      settings({ noteGain: [{ noteId: 'n1+n2', gainDb: -3 }], noteMerges: [{ noteIds: ['n1', 'n2'] }] })],
    ['-3 dB and 0 dB is refused', settings({ noteGain: [{ noteId: 'n1', gainDb: -3 }] }), FIVE, 'n1', null],
    ['the last note has no neighbour', settings(), FIVE, 'n5', null],
    ['an :a part with its own :b part removes the split',
      settings({ noteSplits: [{ noteId: 'n2', atSeconds: 1.5 }, { noteId: 'n3', atSeconds: 2.5 }] }), split, 'n2:a',
      settings({ noteSplits: [{ noteId: 'n3', atSeconds: 2.5 }] })],
    ['the :b part of a split :a part and the outer :b part are merged',
      settings({ noteSplits: [{ noteId: 'n2', atSeconds: 1.5 }, { noteId: 'n2:a', atSeconds: 1.2 }] }), nested, 'n2:a:b',
      settings({ noteSplits: [{ noteId: 'n2', atSeconds: 1.5 }, { noteId: 'n2:a', atSeconds: 1.2 }],
        noteMerges: [{ noteIds: ['n2:a:b', 'n2:b'] }] })],
  ];
  it.each(cases)('%s', (_name, before, notes, id, after) => {
    expect(mergeNote(before, notes, id)).toEqual(after);
  });

  it('plans a rejoin only for a note\'s own two parts', () => {
    expect(mergePlan(split, 'n2:a')).toEqual({ next: split[2], resultId: 'n2', undoesSplitOf: 'n2' });
    expect(mergePlan(nested, 'n2:a:b')?.undoesSplitOf).toBeNull();
  });
});
