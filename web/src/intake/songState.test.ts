import { describe, expect, it } from 'vitest';
import { songTempo } from './songState';

describe('songTempo', () => {
  it('moves a detected phase onto the lead timeline by the backing offset', () => {
    expect(songTempo(null, { bpm: 104, phase: 0.5 }, 1.25)).toEqual({ bpm: 104, phase: 1.75 });
  });

  it('takes the quantization settings as they are, already on the lead timeline', () => {
    expect(songTempo({ bpm: 90, phaseSeconds: 1.75 }, { bpm: 104, phase: 0.5 }, 1.25)).toEqual({ bpm: 90, phase: 1.75 });
  });

  it('has no tempo without either', () => {
    expect(songTempo(undefined, null, 0)).toBeNull();
  });
});
