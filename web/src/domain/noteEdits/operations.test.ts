import { describe, expect, it } from 'vitest';
import { tuningSettings as settings } from '../../testing/records';
import type { TuningSettings } from '../audio';
import { applyNoteEdit, originalPitch, resetTiming, type NoteEditOperation } from '.';

// Two notes with every kind of per-note entry, so each operation shows what it keeps.
const FULL = settings({
  noteOverrides: [{ mode: 'target', noteId: 'a', midi: 61 }, { mode: 'unchanged', noteId: 'b' }],
  noteCorrection: [{ noteId: 'a', amount: 0.3 }],
  noteTiming: [{ noteId: 'a', offsetSeconds: 0.1 }, { noteId: 'b', offsetSeconds: -0.1 }],
  noteLengths: [{ noteId: 'a', durationSeconds: 1.2 }],
  noteAttacks: [{ noteId: 'a', amount: 0.4, shiftCents: 20, durationMs: 200 }],
  noteVibrato: [{ noteId: 'b', reduction: 0.5, limitCents: null }],
  noteGain: [{ noteId: 'a', gainDb: -3 }, { noteId: 'b', gainDb: 2 }],
});

describe('applyNoteEdit, one row per kind', () => {
  const cases: [string, TuningSettings, NoteEditOperation, Partial<TuningSettings>][] = [
    ['pitch replaces the note’s override', FULL, { kind: 'pitch', overrides: [{ mode: 'target', noteId: 'b', midi: 59 }] },
      { noteOverrides: [{ mode: 'target', noteId: 'a', midi: 61 }, { mode: 'target', noteId: 'b', midi: 59 }] }],
    ['timing replaces the note’s entry', FULL, { kind: 'timing', timing: [{ noteId: 'a', offsetSeconds: 0.2 }] },
      { noteTiming: [{ noteId: 'b', offsetSeconds: -0.1 }, { noteId: 'a', offsetSeconds: 0.2 }] }],
    ['timing into absent settings lists', settings(), { kind: 'timing', timing: [{ noteId: 'a', offsetSeconds: 0.2 }] },
      { noteTiming: [{ noteId: 'a', offsetSeconds: 0.2 }] }],
    ['volumeBatch clamps and removes zeros', FULL, { kind: 'volumeBatch', gains: [{ noteId: 'a', gainDb: 15 }, { noteId: 'b', gainDb: 0 }] },
      { noteGain: [{ noteId: 'a', gainDb: 12 }] }],
    ['volume sets every id, clamped', FULL, { kind: 'volume', ids: ['a', 'c'], gainDb: -20 },
      { noteGain: [{ noteId: 'b', gainDb: 2 }, { noteId: 'a', gainDb: -12 }, { noteId: 'c', gainDb: -12 }] }],
    ['volume 0 removes the entries', FULL, { kind: 'volume', ids: ['b'], gainDb: 0 }, { noteGain: [{ noteId: 'a', gainDb: -3 }] }],
    ['correction drops "unchanged" only and clamps', FULL, { kind: 'correction', ids: ['a', 'b'], amount: 1.5 },
      { noteOverrides: [{ mode: 'target', noteId: 'a', midi: 61 }],
        noteCorrection: [{ noteId: 'a', amount: 1 }, { noteId: 'b', amount: 1 }] }],
    ['originalPitch leaves each note as sung', FULL, { kind: 'originalPitch', ids: ['a'] },
      { noteOverrides: [{ mode: 'unchanged', noteId: 'b' }, { mode: 'unchanged', noteId: 'a' }],
        noteCorrection: [], noteAttacks: [] }],
    ['automaticPitch removes the pitch decisions', FULL, { kind: 'automaticPitch', ids: ['a', 'b'] },
      { noteOverrides: [], noteCorrection: [], noteAttacks: [], noteVibrato: [] }],
    ['originalTimingLength pins offset 0 and drops the length', FULL, { kind: 'originalTimingLength', ids: ['a'] },
      { noteTiming: [{ noteId: 'b', offsetSeconds: -0.1 }, { noteId: 'a', offsetSeconds: 0 }], noteLengths: [] }],
    ['automaticTiming removes the timing entries', FULL, { kind: 'automaticTiming', ids: ['a'] },
      { noteTiming: [{ noteId: 'b', offsetSeconds: -0.1 }] }],
    ['resetOpening', FULL, { kind: 'resetOpening', ids: ['a'] }, { noteAttacks: [] }],
    ['resetVibrato', FULL, { kind: 'resetVibrato', ids: ['b'] }, { noteVibrato: [] }],
    ['opening overlays the existing attack', FULL, { kind: 'opening', ids: ['a'], patch: { durationMs: 100 } },
      { noteAttacks: [{ noteId: 'a', amount: 0.4, shiftCents: 20, durationMs: 100 }] }],
    ['opening from nothing starts at {0, 0, 300}', settings(), { kind: 'opening', ids: ['a'], patch: { amount: 0.5 } },
      { noteAttacks: [{ noteId: 'a', amount: 0.5, shiftCents: 0, durationMs: 300 }] }],
    ['vibrato writes the note’s entry', FULL, { kind: 'vibrato', ids: ['a', 'b'], value: { reduction: 0.2, limitCents: 40 } },
      { noteVibrato: [{ noteId: 'a', reduction: 0.2, limitCents: 40 }, { noteId: 'b', reduction: 0.2, limitCents: 40 }] }],
  ];
  it.each(cases)('%s', (_name, before, operation, changed) => {
    const text = JSON.stringify(before);
    const after = applyNoteEdit(before, operation);
    expect(after).toEqual({ ...before, ...changed });
    expect(after).not.toBe(before);
    expect(JSON.stringify(before)).toBe(text);
  });

  it('keeps absent lists absent where an operation only removes', () => {
    for (const kind of ['automaticPitch', 'automaticTiming', 'resetOpening', 'resetVibrato'] as const) {
      expect(applyNoteEdit(settings(), { kind, ids: ['a'] })).toEqual(settings());
    }
  });

  const unchanged: [string, NoteEditOperation][] = [
    ['volume −3 dB on two notes already at −3 dB', { kind: 'volume', ids: ['a', 'c'], gainDb: -3 }],
    ['volume 0 on notes without gain', { kind: 'volume', ids: ['x', 'y'], gainDb: 0 }],
    ['volumeBatch of the current gains', { kind: 'volumeBatch', gains: [{ noteId: 'a', gainDb: -3 }, { noteId: 'x', gainDb: 0 }] }],
    ['volumeBatch above the limit of a note at the limit', { kind: 'volumeBatch', gains: [{ noteId: 'm', gainDb: 30 }] }],
    ['volume that is not a number', { kind: 'volume', ids: ['a'], gainDb: Number.NaN }],
    ['volumeBatch with a gain that is not a number', { kind: 'volumeBatch', gains: [{ noteId: 'a', gainDb: Number.NaN }] }],
  ];
  const gains = settings({ noteGain: [{ noteId: 'a', gainDb: -3 }, { noteId: 'c', gainDb: -3 }, { noteId: 'm', gainDb: 12 }] });
  it.each(unchanged)('returns the very same value for %s', (_name, operation) => {
    expect(applyNoteEdit(gains, operation)).toBe(gains);
  });
});

describe('resets', () => {
  it('resets pitch correction as a whole: every note as sung, timing and level kept', () => {
    const edited: TuningSettings = {
      ...FULL, correctionAmount: 0.8, vibrato: { reduction: 0.6, limitCents: 40 }, vibratoAmount: 0.3, preserveVibrato: false,
    };
    const reset = originalPitch(edited);
    // As sung: no pull toward the key, no note moved or held, no attack shaped, vibrato left whole.
    expect(reset.correctionAmount).toBe(0);
    expect(reset.noteOverrides.filter((override) => override.mode === 'target')).toEqual([]);
    expect([reset.noteCorrection, reset.noteAttacks, reset.noteVibrato]).toEqual([[], [], []]);
    expect([reset.vibrato, reset.vibratoAmount, reset.preserveVibrato]).toEqual([{ reduction: 0, limitCents: null }, 1, true]);
    // Nothing else moves: the notes keep their timing, lengths, levels and every other setting.
    const changed = (Object.keys(edited) as (keyof TuningSettings)[]).filter((key) => reset[key] !== edited[key]).sort();
    expect(changed).toEqual(
      ['correctionAmount', 'noteAttacks', 'noteCorrection', 'noteOverrides', 'noteVibrato', 'preserveVibrato', 'vibrato', 'vibratoAmount'],
    );
    // Whatever pitch edits came before, the notes then sound the same, and a second reset changes nothing.
    expect(originalPitch({ ...edited, correctionAmount: 0.2, noteOverrides: [], vibrato: { reduction: 1, limitCents: null } })).toEqual(reset);
    expect(originalPitch(reset)).toEqual(reset);
  });

  it('resets timing, switching quantization off and leaving an absent one absent', () => {
    const quantization = { enabled: true, bpm: 100, phaseSeconds: 0.2, subdivision: 4 as const, strength: 0.7 };
    expect(resetTiming({ ...FULL, quantization })).toEqual({
      ...FULL, noteTiming: [], noteLengths: [], quantization: { ...quantization, enabled: false },
    });
    expect('quantization' in resetTiming(FULL)).toBe(false);
  });
});
