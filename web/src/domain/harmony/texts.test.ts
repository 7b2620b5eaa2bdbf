import { describe, expect, it } from 'vitest';
import { newHarmonyTrack, newImportedHarmonyTrack } from './model';
import { harmonyStatusText, lengthNote, levelDbText, panText } from './texts';

describe('harmony panel texts', () => {
  it.each<[number | null, string | null]>([
    [null, null],
    [0.04, null],
    [-0.049, null],
    [2.5, 'The file is 2.50 s longer than the recording; the extra end is left out.'],
    [-12.34, 'The file is 12.3 s shorter than the recording; the voice is silent after it ends.'],
    [-0.05, 'The file is 0.05 s shorter than the recording; the voice is silent after it ends.'],
  ])('notes a length difference of %s', (difference, note) => {
    expect(lengthNote(difference)).toBe(note);
  });

  it.each([
    [0, '0 dB'],
    [3, '+3 dB'],
    [-4.5, '−4.5 dB'],
    [-30, '−30 dB'],
    [Number.NEGATIVE_INFINITY, '−∞ dB'],
  ])('shows a level of %f as %s', (level, text) => {
    expect(levelDbText(level)).toBe(text);
  });

  it.each([
    [-35, '35 L'],
    [0, 'Centre'],
    [100, '100 R'],
  ])('shows a pan of %i as %s', (percent, text) => {
    expect(panText(percent)).toBe(text);
  });

  it('words the status for native and imported voices', () => {
    const native = newHarmonyTrack([], 2, 'h1');
    const file = newImportedHarmonyTrack([], 'h2', { fileId: 'f1', fileName: 'a.wav' });
    expect(['waiting', 'rendering', 'ready', 'error'].map((status) => harmonyStatusText(native, status as never, false))).toEqual([
      'Waiting', 'Rendering…', 'Ready', 'Not rendered',
    ]);
    expect(harmonyStatusText(file, 'rendering', false)).toBe('Loading…');
    expect(harmonyStatusText(file, 'error', false)).toBe('Not loaded');
    expect(harmonyStatusText(native, 'rendering', true)).toBe('Updating…');
  });
});
