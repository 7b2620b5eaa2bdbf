import { describe, expect, it } from 'vitest';
import { addChords, type ChordPart } from '../../testing/songSignals';
import { recogniseChords, type ChordGrid } from './chords';

const RATE = 22050;
const GRID: ChordGrid = { beatSeconds: 0.5, firstBeat: 0.3, beatsPerBar: 4, firstDownbeat: 0.3 };

function signal(chords: readonly ChordPart[], seconds: number): Float32Array {
  const out = new Float32Array(seconds * RATE);
  addChords(out, RATE, chords);
  return out;
}

describe('chord recogniser', () => {
  it('puts boundaries on the grid and names the triads', () => {
    const parts: ChordPart[] = [
      { start: 0.3, end: 1.3, root: 0, quality: 'maj' },
      { start: 1.3, end: 2.3, root: 9, quality: 'min' },
      { start: 2.3, end: 3.3, root: 7, quality: 'maj' },
      { start: 3.3, end: 4.3, root: 5, quality: 'maj' },
    ];
    const chords = recogniseChords({ samples: signal(parts, 5), sampleRate: RATE, grid: GRID, key: null });
    // The analysis window reaches 0.19 s either side of its centre, so a chord may ring into the
    // next beat; only the starts on the grid matter.
    const found = chords.filter((chord) => chord.start >= 0.3 && chord.start < 4.3);
    expect(found.map((chord) => [chord.start, chord.root, chord.quality])).toEqual([
      [0.3, 0, 'maj'],
      [1.3, 9, 'min'],
      [2.3, 7, 'maj'],
      [3.3, 5, 'maj'],
    ]);
    for (const chord of found) expect(chord.confidence).toBeGreaterThan(0.35);
  });

  it('starts from the first grid beat at or after 0 s', () => {
    const parts: ChordPart[] = [{ start: 0, end: 3, root: 2, quality: 'min' }];
    const chords = recogniseChords({
      samples: signal(parts, 3), sampleRate: RATE, grid: { ...GRID, firstBeat: 0.7, firstDownbeat: 0.7 }, key: null,
    });
    expect(chords[0]!.start).toBe(0.2);
  });

  it('gives nothing for silence and splits chords at silent beats', () => {
    expect(recogniseChords({ samples: new Float32Array(RATE * 4), sampleRate: RATE, grid: GRID, key: null })).toEqual([]);
    const parts: ChordPart[] = [
      { start: 0.3, end: 1.3, root: 0, quality: 'maj' },
      { start: 2.8, end: 3.8, root: 0, quality: 'maj' },
    ];
    // The beat from 1.8 s hears nothing within its analysis windows; its neighbours hear the chords' edges.
    const chords = recogniseChords({ samples: signal(parts, 4), sampleRate: RATE, grid: GRID, key: null });
    expect(chords.map((chord) => [chord.start, chord.end])).toEqual([[0.3, 1.8], [2.3, 4]]);
  });

  const refusals: [string, Partial<ChordGrid>, number][] = [
    ['a beat of 0.15 s', { beatSeconds: 0.15 }, RATE],
    ['a beat of 3 s', { beatSeconds: 3 }, RATE],
    ['33 beats a bar', { beatsPerBar: 33 }, RATE],
    ['no beats a bar', { beatsPerBar: 0 }, RATE],
    ['a rate of 4 kHz', {}, 4000],
  ];
  it.each(refusals)('refuses %s', (_name, change, rate) => {
    expect(() =>
      recogniseChords({ samples: new Float32Array(1000), sampleRate: rate, grid: { ...GRID, ...change }, key: null }),
    ).toThrow();
  });

  it('accepts meters of up to 32 beats a bar', () => {
    expect(recogniseChords({ samples: new Float32Array(RATE), sampleRate: RATE, grid: { ...GRID, beatsPerBar: 32 }, key: null })).toEqual([]);
  });
});
