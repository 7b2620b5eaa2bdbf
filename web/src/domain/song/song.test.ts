import { describe, expect, it } from 'vitest';
import type { SongChord, SongMarker } from '../audio';
import { DEFAULT_METER, barAtQuarter, barAtTime, barsOverQuarters, gridLines, meterDescription, meterOfView, normaliseGridView, shortBarsFitting } from '../barGrid';
import {
  chordName, joinWithNext, moveEdge, quantiseChords, quantiseReport, romanNumeral, shiftChords, snapTimes, splitChord,
} from './chords';
import {
  adjacentMarker, checkMarkerEdit, dragSeconds, markerHue, sectionsFromMarkers, sortMarkers, timeText,
} from './markers';
import { isChordList, isMarkerList } from '../session';

const marker = (id: string, seconds: number, label = id): SongMarker => ({ id, label, seconds });

describe('markers', () => {
  it('validates lists against the limit, the ids and the duration', () => {
    const many = Array.from({ length: 501 }, (_, i) => marker(`m${i}`, 1));
    expect(isMarkerList(many.slice(0, 500), 10)).toBe(true);
    expect(isMarkerList(many, 10)).toBe(false);
    expect(isMarkerList([marker('a', 10)], 10)).toBe(true);
    expect(isMarkerList([marker('a', 10.001)], 10)).toBe(false);
    expect(isMarkerList([marker('a', 1), marker('a', 2)], 10)).toBe(false);
    expect(isMarkerList([marker('a', 1, '  ')], 10)).toBe(false);
  });

  it('orders by time then id and colours by the trimmed lower-case label', () => {
    expect(sortMarkers([marker('b', 2), marker('c', 1), marker('a', 2)]).map((m) => m.id)).toEqual(['c', 'a', 'b']);
    expect(markerHue(' Chorus ')).toBe(markerHue('chorus'));
    expect(markerHue('Verse')).not.toBe(markerHue('Chorus'));
  });

  it('makes sections with a song-start only after 0.5 s, naming unnamed markers by position', () => {
    expect(sectionsFromMarkers([marker('a', 0.4, 'Verse')]).map((s) => s.id)).toEqual(['a']);
    expect(sectionsFromMarkers([marker('a', 0.6, 'Verse'), marker('b', 5, '')])).toEqual([
      { id: 'song-start', label: 'Before Verse', seconds: 0 },
      { id: 'a', label: 'Verse', seconds: 0.6 },
      { id: 'b', label: 'Marker 2', seconds: 5 },
    ]);
  });

  it('checks editor input, drags past 4 px and neighbours of the playhead', () => {
    expect(checkMarkerEdit('  Chorus ', 3, 10)).toEqual({ label: 'Chorus', seconds: 3 });
    for (const [name, at] of [['', 1], ['x'.repeat(81), 1], ['A', 10.5], ['A', -1], ['A', Number.NaN]] as const) {
      expect(checkMarkerEdit(name, at, 10)).toBeNull();
    }
    const drag = { seconds: 5, x: 100, width: 1000 };
    expect(dragSeconds(drag, 104, 10, 20)).toBeNull();
    expect(dragSeconds(drag, 200, 10, 20)).toBe(6);
    expect(dragSeconds(drag, -5000, 10, 20)).toBe(0);
    const list = [marker('a', 1), marker('b', 3)];
    expect(adjacentMarker(list, 1.01, 'next')?.id).toBe('b');
    expect(adjacentMarker(list, 1.01, 'previous')).toBeNull();
    expect(timeText(65.25)).toBe('01:05.250');
    expect(timeText(65.25, false)).toBe('01:05');
  });
});

describe('bar grid', () => {
  const grid = { meter: DEFAULT_METER, shortBars: [{ bar: 3, numerator: 2, denominator: 4 }] };

  it('shortens one bar and moves the following barlines', () => {
    expect(barAtQuarter(grid, 9.5)).toMatchObject({ bar: 3, startQuarter: 8, endQuarter: 10, shortened: true });
    expect(barAtQuarter(grid, 10)).toMatchObject({ bar: 4, startQuarter: 10 });
  });

  it('has no bar 0 and stops listing at 20,000 bars', () => {
    expect(barAtTime(normaliseGridView(4), 120, 1, 0.9).bar).toBe(-1);
    expect(barsOverQuarters(normaliseGridView(4), -4, 4).map((bar) => bar.bar)).toEqual([-1, 1]);
    expect(barsOverQuarters(normaliseGridView(4), 0, 1e9)).toHaveLength(20_000);
  });

  it('accents compound and simple meters', () => {
    const six = gridLines(normaliseGridView({ numerator: 6, denominator: 8 }), 60, 0, 0, 2.99);
    expect(six.map((line) => line.accent)).toEqual(['bar', 'subdivision', 'subdivision', 'pulse', 'subdivision', 'subdivision']);
    const four = gridLines(normaliseGridView(4), 60, 0, 0, 4);
    expect(four.map((line) => line.accent)).toEqual(['bar', 'pulse', 'pulse', 'pulse']);
    // A pickup of one beat moves every line a quarter later.
    expect(gridLines(normaliseGridView(4), 60, 1, 0, 4).map((line) => line.seconds)).toEqual([0, 1, 2, 3]);
    expect(gridLines(normaliseGridView(4), 60, 1, 0, 4)[1]).toMatchObject({ bar: 1, accent: 'bar' });
  });

  it('reads saved views and describes meters', () => {
    expect(meterOfView({ beatsPerBar: 3 })).toEqual({ numerator: 3, denominator: 4 });
    expect(meterOfView({ meter: { numerator: 33, denominator: 4 }, beatsPerBar: 40 })).toEqual(DEFAULT_METER);
    expect(meterDescription({ numerator: 6, denominator: 8 })).toBe('2 dotted 1/4 pulses per bar');
    expect(meterDescription(DEFAULT_METER)).toBe('4 1/4 pulses per bar');
    expect(normaliseGridView({ meter: DEFAULT_METER, shortBars: [{ bar: 2, numerator: 5, denominator: 4 }] }).shortBars).toEqual([]);
    expect(shortBarsFitting([{ bar: 5, numerator: 3, denominator: 4 }], { numerator: 3, denominator: 4 })).toEqual([]);
  });
});

describe('chords', () => {
  const c = (start: number, end: number, root = 0, quality = 'maj', confidence?: number): SongChord =>
    confidence === undefined ? { start, end, root, quality } : { start, end, root, quality, confidence };

  it('names and numbers chords in the key', () => {
    const fMajor = { tonic: 'F', scale: 'major' } as const;
    const cMajor = { tonic: 'C', scale: 'major' } as const;
    expect(chordName({ root: 10, quality: 'maj' }, fMajor)).toBe('Bb');
    expect(romanNumeral({ root: 10, quality: 'maj' }, fMajor)).toBe('IV');
    expect(romanNumeral({ root: 2, quality: 'min' }, cMajor)).toBe('ii');
    expect(romanNumeral({ root: 11, quality: 'dim' }, cMajor)).toBe('vii°');
    expect(chordName({ root: 1, quality: 'm7' }, null)).toBe('C#m7');
  });

  it('keeps chords at least 0.1 s long when an edge moves, the touching neighbour too', () => {
    const list = [c(0, 1, 0, 'maj', 0.9), c(1, 2, 5, 'maj', 0.9)];
    expect(moveEdge(list, 0, 'end', 0)[0]!.end).toBeCloseTo(0.1);
    const pushed = moveEdge(list, 0, 'end', 5);
    expect(pushed[0]!.end).toBeCloseTo(1.9);
    expect(pushed[1]).toEqual({ start: pushed[0]!.end, end: 2, root: 5, quality: 'maj' });
    expect(moveEdge(list, 1, 'start', -3)[1]!.start).toBeCloseTo(0.1);
  });

  it('splits only well inside a chord and joins with the next', () => {
    const list = [c(0, 1), c(1, 2, 7)];
    expect(splitChord(list, 0, 0.04)).toEqual(list);
    expect(splitChord(list, 0, 0.5)).toHaveLength(3);
    expect(joinWithNext(list, 0)).toEqual([c(0, 2)]);
    expect(joinWithNext(list, 1)).toEqual(list);
  });

  it('quantises to bars, dropping chords too short to fill one', () => {
    const grid = normaliseGridView(4);
    const times = snapTimes(grid, { bpm: 120, origin: 0 }, 'bar', 0, 8);
    const outcome = quantiseChords([c(0.1, 2.05), c(2.05, 2.25, 5), c(2.25, 4.1, 7)], times);
    expect(outcome.chords.map((chord) => [chord.start, chord.end])).toEqual([[0, 2], [2, 4]]);
    expect(outcome.dropped).toBe(1);
    expect(quantiseReport(outcome, 3, 'bar')).toBe(
      'Moved 2 of 3 chords to the nearest bar. One chord too short to fill a bar joined the chords beside it. Undo puts them back.',
    );
    const again = quantiseChords(outcome.chords, times);
    expect(quantiseReport(again, 2, 'bar')).toBe('Every chord change is already on a bar.');
  });

  it('validates lists and shifts them by the backing offset', () => {
    expect(isChordList([c(0, 1), c(1, 2)], 2)).toBe(true);
    expect(isChordList([c(0, 1), c(0.5, 2)], 2)).toBe(false);
    expect(isChordList([c(0, 1, 12)], 2)).toBe(false);
    expect(isChordList([c(0, 1, 0, 'power')], 2)).toBe(false);
    expect(isChordList([c(0, 1, 0, 'maj', 1.5)], 2)).toBe(false);
    expect(isChordList(Array.from({ length: 4001 }, (_, i) => c(i, i + 1)), 5000)).toBe(false);
    expect(shiftChords([c(10, 12)], -2)).toEqual([c(8, 10)]);
  });
});
