import { describe, expect, it } from 'vitest';
import type { MusicalKey } from '../audio';
import { cellOf, cellPath, chooseCell, neighbourCell, wheelCells, wheelPoint, wheelTop } from './chordWheel';
import { chordEdges, draggedEdgeTime, nudgedEdgeTime } from './chords';

const C_MAJOR: MusicalKey = { tonic: 'C', scale: 'major' };

describe('chord wheel', () => {
  it.each([
    [null, 0],
    [{ tonic: 'D#', scale: 'major' }, 3],
    [{ tonic: 'A', scale: 'minor' }, 0],
    [{ tonic: 'E', scale: 'chromatic' }, 0],
  ] as const)('puts the right major root at the top for %j', (key, top) => {
    expect(wheelTop(key as MusicalKey | null)).toBe(top);
  });

  it('lays out fifths, relative minors and leading-tone chords with the numerals around the key', () => {
    const cells = wheelCells(C_MAJOR);
    const at = (ring: string, step: number) => cells.find((cell) => cell.ring === ring && cell.step === step)!;
    expect([at('maj', 0), at('maj', 1), at('maj', 11), at('min', 0), at('min', 11), at('dim', 0)].map((cell) => [cell.root, cell.numeral])).toEqual([
      [0, 'I'], [7, 'V'], [5, 'IV'], [9, 'vi'], [2, 'ii'], [11, 'vii°'],
    ]);
    expect(at('maj', 2).numeral).toBeNull();
    expect(at('dim', 1).numeral).toBeNull();
    expect(wheelCells(null).every((cell) => cell.numeral === null)).toBe(true);
    expect(cells).toHaveLength(36);
  });

  it.each([
    ['m7', 'min', 2, { root: 2, quality: 'm7' }],
    ['m7', 'maj', 7, { root: 7, quality: 'maj' }],
    ['7', 'maj', 7, { root: 7, quality: '7' }],
    ['maj', 'dim', 11, { root: 11, quality: 'dim' }],
    ['dim', 'min', 9, { root: 9, quality: 'min' }],
  ] as const)('a %s chord choosing the %s cell of root %i becomes %j', (quality, ring, root, chord) => {
    expect(chooseCell({ root: 0, quality }, { ring, root })).toEqual(chord);
  });

  it('moves around with wrapping and across rings stopping at the ends', () => {
    const cells = wheelCells(C_MAJOR);
    const start = cellOf(cells, { root: 0, quality: 'maj' });
    const walk = (keys: string[]) => keys.reduce((cell, key) => neighbourCell(cells, cell, key)!, start);
    expect(walk(['ArrowLeft'])).toMatchObject({ ring: 'maj', step: 11, root: 5 });
    expect(walk(['ArrowDown'])).toMatchObject({ ring: 'maj', step: 0 });
    expect(walk(['ArrowUp', 'ArrowUp', 'ArrowUp'])).toMatchObject({ ring: 'dim', step: 0, root: 11 });
    expect(walk(['ArrowUp', 'ArrowDown', 'ArrowRight'])).toMatchObject({ ring: 'maj', step: 1, root: 7 });
    expect(neighbourCell(cells, start, 'a')).toBeNull();
    expect(cellOf(cells, { root: 2, quality: 'm7' })).toMatchObject({ ring: 'min', step: 11 });
  });

  it('draws cells as sectors from half a step either side, to two decimals', () => {
    expect(wheelPoint(0, 148)).toEqual([0, -148]);
    expect(wheelPoint(3, 100)).toEqual([100, 0]);
    expect(cellPath('dim', 0)).toBe('M-18.63 -69.55A72 72 0 0 1 18.63 -69.55L12.42 -46.36A48 48 0 0 0 -12.42 -46.36Z');
  });
});

describe('chord edges', () => {
  const chord = (start: number, end: number) => ({ start, end, root: 0, quality: 'maj' });

  it('gives a start handle to the first chord and after gaps, an end handle to each', () => {
    expect(chordEdges([chord(0, 1), chord(1, 2), chord(2.5, 3)]).map((edge) => `${edge.index}${edge.edge}@${edge.seconds}`)).toEqual([
      '0start@0', '0end@1', '1end@2', '2start@2.5', '2end@3',
    ]);
  });

  const beat = { seconds: 0.5, origin: 0.3 };
  it.each([
    [1.02, beat, false, 1.05],
    [1.02, beat, true, 1.02],
    [1.0234, null, false, 1.023],
  ] as const)('drags to %s with %j (free %s): %s', (requested, grid, free, expected) => {
    expect(draggedEdgeTime(requested, grid, free)).toBe(expected);
  });

  it.each([
    [1.3, 1, false, beat, 1.425],
    [1.3, -1, true, beat, 0.8],
    [1.31, 1, false, beat, 1.425],
    [1.3, 1, false, null, 1.35],
    [1.3, -1, true, null, 0.8],
  ] as const)('nudges %s by %s (shift %s) with %j to %s', (seconds, direction, large, grid, expected) => {
    expect(nudgedEdgeTime(seconds, direction, large, grid)).toBe(expected);
  });
});
