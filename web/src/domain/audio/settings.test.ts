import { describe, expect, it } from 'vitest';
import { cleanSettings } from './settings';
import type { TuningSettings } from './records';

function settings(extra: Partial<TuningSettings> = {}): TuningSettings {
  return {
    profile: 'natural',
    preserveFormants: true,
    preserveVibrato: true,
    keyOverride: { tonic: 'C#', scale: 'minor' },
    correctionAmount: 0.8,
    correctionSpeedMs: 80,
    noteOverrides: [{ mode: 'target', noteId: 'a-note-0', midi: 61 }],
    ...extra,
  };
}

describe('cleanSettings', () => {
  it('adds an empty noteGain when the settings have none', () => {
    expect(cleanSettings(settings()).noteGain).toEqual([]);
  });

  it('drops the four page-only keys, even when empty, and keeps everything else as it was', () => {
    const input = settings({
      markers: [],
      chords: [{ start: 0, end: 1, root: 0, quality: 'major', confidence: 0.9 }],
      harmonyChordNotes: [],
      harmonyHoldNotes: ['a-note-1'],
      noteTiming: [{ noteId: 'a-note-2', offsetSeconds: 0.1234567 }],
      noteCorrection: [
        { noteId: 'a-note-9', amount: 0.5 },
        { noteId: 'a-note-1', amount: 0.25 },
      ],
      quantization: null,
    });
    const cleaned = cleanSettings(input);
    for (const key of ['markers', 'chords', 'harmonyChordNotes', 'harmonyHoldNotes']) {
      expect(cleaned).not.toHaveProperty(key);
    }
    expect(cleaned.noteTiming).toEqual([{ noteId: 'a-note-2', offsetSeconds: 0.1234567 }]);
    expect(cleaned.noteCorrection?.map((c) => c.noteId)).toEqual(['a-note-9', 'a-note-1']);
    expect(cleaned.quantization).toBeNull();
    expect(Object.keys(cleaned).slice(0, 3)).toEqual(['profile', 'preserveFormants', 'preserveVibrato']);
    // The input is left alone.
    expect(input.markers).toEqual([]);
    expect(input.harmonyHoldNotes).toEqual(['a-note-1']);
  });

  it('drops zero gains (also -0), keeps small ones, and orders by note id as text', () => {
    const input = settings({
      noteGain: [
        { noteId: 'a-note-9', gainDb: 3 },
        { noteId: 'a-note-2', gainDb: 0 },
        { noteId: 'a-note-10', gainDb: -2 },
        { noteId: 'a-note-3', gainDb: -0 },
        { noteId: 'a-note-1', gainDb: 0.01 },
      ],
    });
    const before = structuredClone(input.noteGain);
    expect(cleanSettings(input).noteGain).toEqual([
      { noteId: 'a-note-1', gainDb: 0.01 },
      { noteId: 'a-note-10', gainDb: -2 },
      { noteId: 'a-note-9', gainDb: 3 },
    ]);
    expect(input.noteGain).toEqual(before);
  });

  it('keeps entries with equal ids in their order', () => {
    const input = settings({
      noteGain: [
        { noteId: 'b', gainDb: 1 },
        { noteId: 'a', gainDb: 2 },
        { noteId: 'b', gainDb: 3 },
      ],
    });
    expect(cleanSettings(input).noteGain.map((g) => g.gainDb)).toEqual([2, 1, 3]);
  });
});
