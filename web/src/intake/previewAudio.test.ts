import { describe, expect, it } from 'vitest';
import { BAD_CHANNELS, TOO_LARGE, TOO_LONG, drawingScale, mediaTypeOf, previewClock, previewProblem, waveformColumns } from './previewAudio';

describe('preview', () => {
  it.each([
    [601, 2, 1000, TOO_LONG],
    [700, 2, 700 * 48_000 * 2, TOO_LONG],
    [0, 1, 0, TOO_LONG],
    [Number.NaN, 1, 0, TOO_LONG],
    [10, 6, 100, BAD_CHANNELS],
    [600, 2, 60_000_001, TOO_LARGE],
    [600, 2, 60_000_000, null],
  ])('%s s, %s channels, %s samples: %s', (seconds, channels, samples, expected) => {
    expect(previewProblem(seconds, channels, samples)).toBe(expected);
  });

  it.each([
    [0, '0:00'],
    [0.49, '0:00'],
    [3.9, '0:04'],
    [44.99997, '0:45'],
    [45, '0:45'],
    [59.5, '1:00'],
    [600, '10:00'],
    [-1, '0:00'],
  ])('reads %s s on its clock as %s', (seconds, shown) => {
    expect(previewClock(seconds)).toBe(shown);
  });

  it('maps extensions of the whole path to media types', () => {
    expect(mediaTypeOf('/a.b/Song.MP3')).toBe('audio/mpeg');
    expect(mediaTypeOf('/music/take.opus')).toBe('audio/ogg');
    expect(mediaTypeOf('/music/take')).toBe('');
    expect(mediaTypeOf('/music/take.mid')).toBe('');
  });

  it('reduces samples to columns from 0 and scales to fit', () => {
    const columns = waveformColumns(Float32Array.of(0.5, Number.NaN, -0.25, 0.1), 2);
    expect(columns).toEqual([{ min: 0, max: 0.5 }, { min: -0.25, max: 0.10000000149011612 }]);
    expect(waveformColumns(Float32Array.of(0.2), 1200)).toHaveLength(1);
    expect(drawingScale([columns])).toBeCloseTo(1.8);
    expect(drawingScale([[{ min: 0, max: 0 }]])).toBe(1);
    expect(drawingScale([[{ min: -0.01, max: 0 }]])).toBe(16);
  });
});
