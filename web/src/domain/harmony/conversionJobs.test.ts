import { describe, expect, it } from 'vitest';
import { conversionJob, regionHints, type JobChoice } from './conversionJobs';

const RATE = 10;

function choice(voice: JobChoice['voice'], patch: Partial<JobChoice> = {}): JobChoice {
  return {
    scope: 's',
    trackId: 'h1',
    modelKey: 'rvc1-0123456789abcdef',
    voiceKey: 'v1',
    voice,
    sampleRate: RATE,
    markers: [],
    offSections: [],
    hints: () => ({ layoutKey: 'k|h1', markers: [], chords: [], guides: [], notes: [] }),
    ...patch,
  };
}

describe('regionHints', () => {
  it('keeps finite times inside the voice, to the millisecond, once each and in order', () => {
    const hints = regionHints({
      layoutBase: 'source',
      trackId: 'h1',
      markers: [
        { id: 'b', label: 'B', seconds: 1.50049 },
        { id: 'a', label: 'A', seconds: 1 },
        { id: 'c', label: 'C', seconds: 1.5004 },
        { id: 'd', label: 'D', seconds: 11 },
      ],
      chords: [{ start: -1, end: 3, root: 0, quality: 'maj', confidence: 1 }],
      quantization: { enabled: false, bpm: 120, phaseSeconds: 0.25, subdivision: 1, strength: 1 },
      notes: [
        { startSeconds: 1, endSeconds: 2 },
        { startSeconds: 9, endSeconds: 11 },
        { startSeconds: 3, endSeconds: 3 },
      ],
      duration: 2,
    });
    expect(hints).toEqual({
      layoutKey: 'source|h1',
      markers: [1, 1.5],
      chords: [],
      guides: [0.25, 0.75, 1.25, 1.75],
      notes: [[1, 2]],
    });
  });

  it.each([
    [10, 0],
    [120, Number.NaN],
  ])('has no beat guides at %f bpm and phase %f', (bpm, phaseSeconds) => {
    const hints = regionHints({
      layoutBase: 'a',
      trackId: 'h',
      markers: [],
      chords: [],
      quantization: { enabled: true, bpm, phaseSeconds, subdivision: 1, strength: 1 },
      notes: [],
      duration: 4,
    });
    expect(hints.guides).toEqual([]);
  });
});

describe('conversionJob', () => {
  const samples = new Float32Array(200).fill(0.5);

  it('makes a job keyed by the voice, the track and the model', () => {
    const job = conversionJob(null, choice(samples))!;
    expect(job).toMatchObject({ key: 'v1|h1|rvc1-0123456789abcdef', sampleRate: RATE, hints: { layoutKey: 'k|h1' } });
    expect(job.samples).toBe(samples);
  });

  it('keeps the previous job while the voice is still coming, and drops it after a failure', () => {
    const job = conversionJob(null, choice(samples))!;
    expect(conversionJob(job, choice(null, { voiceKey: 'v2' }))).toBe(job);
    expect(conversionJob(job, choice(null, { scope: 'other' }))).toBeNull();
    expect(conversionJob(job, choice('failed'))).toBeNull();
  });

  it('redoes a conversion only for changes within 6 s of where the voice sings', () => {
    const markers = [{ id: 'late', label: 'Late', seconds: 5 }];
    const off = { markers, offSections: ['late'] };
    const job = conversionJob(null, choice(samples, off))!;
    const far = samples.slice();
    far[190] = 0;
    expect(conversionJob(job, choice(far, { ...off, voiceKey: 'v2' }))).toBe(job);
    const near = samples.slice();
    near[100] = 0;
    expect(conversionJob(job, choice(near, { ...off, voiceKey: 'v2' }))!.key).toBe('v2|h1|rvc1-0123456789abcdef');
    // Singing throughout, every sample counts.
    expect(conversionJob(job, choice(far, { voiceKey: 'v2' }))).not.toBe(job);
  });
});
