import { describe, expect, it } from 'vitest';
import { addChords, addClicks, eFlatProgression } from '../../testing/songSignals';
import { detectBeatGrid } from './beatGrid';

const BEAT = 60 / 104;

function clicks(rate: number, seconds: number, beatsPerBar: number, firstDownbeat: number, chords = false): Float32Array {
  const out = new Float32Array(Math.round(rate * seconds));
  addClicks(out, { rate, seconds, bpm: 104, firstBeat: 0.37, beatsPerBar, firstDownbeat });
  if (chords) {
    // One chord per bar, changing with the kick.
    const first = 0.37 + firstDownbeat * BEAT;
    addChords(out, rate, eFlatProgression(Math.ceil((seconds - first) / (beatsPerBar * BEAT)), beatsPerBar * BEAT, first));
  }
  return out;
}

describe('beat grid', () => {
  it('finds tempo, phase and the kicked downbeat of clicks in 3/4 with a chord per bar', () => {
    // The first click is the last beat of a bar, so the bar starts on the second beat listed.
    const grid = detectBeatGrid({ samples: clicks(44100, 30, 3, 1, true), sampleRate: 44100, beatsPerBar: 3 });
    expect(grid.bpm).toBe(104);
    expect(grid.reliable).toBe(true);
    expect(Math.abs(grid.phase - 0.37)).toBeLessThanOrEqual(0.01);
    expect(grid.downbeat).toBe(1);
    expect(grid.downbeatReliable).toBe(true);
  });

  it('gives the default grid under 12 s and no downbeat below 11025 Hz', () => {
    expect(detectBeatGrid({ samples: clicks(44100, 11, 4, 0), sampleRate: 44100 })).toEqual({
      bpm: 120, phase: 0, confidence: 0, reliable: false,
    });
    const low = detectBeatGrid({ samples: clicks(8000, 30, 4, 0), sampleRate: 8000 });
    expect(low.bpm).toBe(104);
    expect(low.downbeat).toBeUndefined();
  });

  it('gives no downbeat with fewer than six bars of beats', () => {
    // 14 s at 104 BPM is about 24 beats: fewer than six bars of twelve.
    const grid = detectBeatGrid({ samples: clicks(22050, 14, 12, 0), sampleRate: 22050, beatsPerBar: 12 });
    expect(grid.confidence).toBeGreaterThan(0);
    expect(grid.downbeat).toBeUndefined();
  });

  it('refuses an unusable rate and non-finite samples', () => {
    expect(() => detectBeatGrid({ samples: new Float32Array(100), sampleRate: 4000 })).toThrow();
    const broken = clicks(8000, 13, 4, 0);
    broken[5] = Number.NaN;
    expect(() => detectBeatGrid({ samples: broken, sampleRate: 8000 })).toThrow();
  });
});
