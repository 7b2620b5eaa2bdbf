import { describe, expect, it } from 'vitest';
import { addChords, eFlatProgression } from '../../testing/songSignals';
import { chordEvidence, detectBackingKey, profileCandidates } from './backingKey';
import type { DetectedChord } from './chords';

const RATE = 16000;

function progression(seconds: number): Float32Array {
  const out = new Float32Array(Math.round(seconds * RATE));
  addChords(out, RATE, eFlatProgression(Math.floor(seconds / 2), 2, 0));
  return out;
}

describe('backing key', () => {
  it('ranks D# major first for an E♭ major progression with cadences', () => {
    const result = detectBackingKey({ samples: progression(60), sampleRate: RATE });
    expect(result.candidates[0]!.key).toEqual({ tonic: 'D#', scale: 'major' });
    expect(result.candidates.length).toBeLessThanOrEqual(4);
    expect(result.sections).toHaveLength(4);
    expect(result.evidence?.chordCount).toBeGreaterThan(10);
  });

  it('gives the empty result under 8 s and refuses 700 s', () => {
    expect(detectBackingKey({ samples: progression(7), sampleRate: RATE })).toEqual({
      candidates: [], reliable: false, agreement: 0, sections: [], activeSeconds: 0,
    });
    expect(() => detectBackingKey({ samples: new Float32Array(700 * 8000), sampleRate: 8000 })).toThrow();
  });

  it('gives no candidates for flat chroma and refuses invalid evidence', () => {
    expect(profileCandidates(new Array(12).fill(1))).toBeNull();
    expect(() => profileCandidates([1, 2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0])).toThrow();
  });

  it('marks a conflict when the chords fit another key clearly better', () => {
    // The profile says C major first, but every chord is diatonic to G major only (D and B minor).
    const profile = profileCandidates([6, 1, 3, 1, 4, 4, 1, 5, 1, 3, 1, 2])!;
    expect(profile[0]!.key).toEqual({ tonic: 'C', scale: 'major' });
    const chords: DetectedChord[] = [
      { start: 0, end: 2, root: 2, quality: 'maj', confidence: 0.9 },
      { start: 2, end: 4, root: 7, quality: 'maj', confidence: 0.9 },
      { start: 4, end: 6, root: 11, quality: 'min', confidence: 0.9 },
      { start: 6, end: 8, root: 2, quality: 'maj', confidence: 0.9 },
      { start: 8, end: 10, root: 7, quality: 'maj', confidence: 0.9 },
    ];
    const { evidence } = chordEvidence(profile, chords, true);
    expect(evidence.chordKey).toBe('G major');
    expect(evidence.conflict).toBe(true);
  });
});
