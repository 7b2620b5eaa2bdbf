import { describe, expect, it } from 'vitest';
import { addChords, addClicks, addMelody, eFlatProgression } from '../../testing/songSignals';
import { alignRecordings, alignmentSuggestion, wrap, type AlignmentResult, type RhythmAlignment } from './alignment';

const RATE = 16000;
const BEAT = 60 / 104;
const BAR = 4 * BEAT;

/** A 40 s vocal singing chord tones over a progression, and its backing starting `offset` later. */
function song(offset: number, seconds = 40): { vocal: Float32Array; backing: Float32Array } {
  const vocal = new Float32Array(seconds * RATE);
  const backing = new Float32Array(seconds * RATE);
  const start = 2;
  addMelody(vocal, RATE, eFlatProgression(Math.floor((seconds - start - 2) / BAR), BAR, start));
  const own = start - offset;
  addChords(backing, RATE, eFlatProgression(Math.floor((seconds - 4) / BAR), BAR, own));
  addClicks(backing, { rate: RATE, seconds, bpm: 104, firstBeat: ((own % BEAT) + BEAT) % BEAT, beatsPerBar: 4, firstDownbeat: 0, level: 0.3 });
  return { vocal, backing };
}

describe('alignment', () => {
  it.each([[1.25], [-0.5]])('finds a backing placed %s s off', (offset) => {
    const result = alignRecordings({ ...song(offset), sampleRate: RATE });
    expect(result.reason).toBe('matched');
    // Lags are 20 ms apart, so 1.25 s itself is never a candidate.
    expect(Math.abs(result.offset - offset)).toBeLessThanOrEqual(0.04);
    expect(result.reliable).toBe(true);
    expect(result.rhythm).toBeDefined();
    expect(alignmentSuggestion(result, 0)).toMatchObject({ offset: result.offset, kind: 'song', sectionCount: 4 });
  });

  it('reports short and silent recordings without a rhythm refinement', () => {
    const short = alignRecordings({ vocal: new Float32Array(11 * RATE).fill(0.1), backing: new Float32Array(11 * RATE), sampleRate: RATE });
    expect(short).toEqual({ offset: 0, reliable: false, score: 0, margin: 0, agreement: 0, reason: 'short', sections: [], uncertainty: 0 });
    const { vocal } = song(0);
    const backing = new Float32Array(40 * RATE);
    addChords(backing, RATE, [{ start: 10, end: 15, root: 3, quality: 'maj' }]);
    expect(alignRecordings({ vocal, backing, sampleRate: RATE }).reason).toBe('silent');
  });

  it('refuses recordings over 601 s, odd rates and broken samples', () => {
    expect(() => alignRecordings({ vocal: new Float32Array(602 * 8000), backing: new Float32Array(8000), sampleRate: 8000 })).toThrow();
    expect(() => alignRecordings({ vocal: new Float32Array(8000), backing: new Float32Array(8000), sampleRate: 7000 })).toThrow();
    const broken = new Float32Array(8000);
    broken[3] = Number.NaN;
    expect(() => alignRecordings({ vocal: broken, backing: new Float32Array(8000), sampleRate: 8000 })).toThrow();
  });

  it('suggests a rhythm refinement within half a beat of the current offset', () => {
    const rhythm: RhythmAlignment = {
      reliable: true, phase: 0.1, period: 0.25, bpm: 120, score: 0.8, phraseScore: 0.6, agreement: 1,
      phraseCount: 12, uncertainty: 0.05, sections: [], reason: 'matched',
    };
    const unreliable: AlignmentResult = {
      offset: 4, reliable: false, score: 0.1, margin: 0, agreement: 0, sections: [], uncertainty: 1, reason: 'ambiguous', rhythm,
    };
    expect(alignmentSuggestion(unreliable, 2)).toMatchObject({ offset: 2.1, kind: 'rhythm', sectionCount: 4, phraseCount: 12 });
    expect(alignmentSuggestion(unreliable, 2.1)?.offset).toBe(2.1);
    // Half a period away is too far to tell which way to go.
    expect(alignmentSuggestion(unreliable, 2.1 + 0.125)).toBeNull();
    expect(alignmentSuggestion({ ...unreliable, rhythm: { ...rhythm, reliable: false } }, 2)).toBeNull();
    expect(alignmentSuggestion({ ...unreliable, reliable: true, offset: 31, rhythm: undefined }, 0)).toBeNull();
  });

  it('wraps into [−T/2, T/2)', () => {
    expect(wrap(0.3, 0.5)).toBeCloseTo(-0.2);
    expect(wrap(-0.25, 0.5)).toBeCloseTo(-0.25);
    expect(wrap(0.25, 0.5)).toBeCloseTo(-0.25);
  });
});
