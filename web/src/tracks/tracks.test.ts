import { describe, expect, it } from 'vitest';
import { defaultSessionState, sessionReducer } from '../domain/session';
import { rulerTicks, tickStep } from './ruler';
import { songLength, singerName, newVocalTrack, type VocalTrack } from './vocalTracks';
import { mixedPeaks, waveformPeaks } from '../domain/audio/peaks';
import { orderRows } from './TracksPage';

const AUDIO = { assetId: 'a', fileName: 'take.final.wav', format: 'wav' as const, durationSeconds: 90, sampleRateHz: 8000, channels: 1, bitDepth: 16 };
const CAPS = { import: true, analysis: true, tuning: true, playback: true, export: true };

function singer(offsetSeconds: number, durationSeconds: number): VocalTrack {
  return { ...newVocalTrack('singer-1', { ...AUDIO, durationSeconds }, CAPS, defaultSessionState().settings), offsetSeconds };
}

describe('the tracks ruler', () => {
  it.each([
    [95, 10, [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]],
    [50, 5, [0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50]],
    [1500, 300, [0, 300, 600, 900, 1200, 1500]],
  ])('a song of %i s has a tick every %i s', (seconds, step, ticks) => {
    expect(tickStep(seconds)).toBe(step);
    expect(rulerTicks(seconds)).toEqual(ticks);
  });

  it('has no ticks without a song', () => expect(rulerTicks(0)).toEqual([]));
});

describe('the song length', () => {
  it.each([
    ['a singer 20 s in past the lead', 100, [singer(20, 90)], 110],
    ['a singer inside the lead', 100, [singer(5, 20)], 100],
    ['a singer cut before the song starts', 10, [singer(-30, 20)], 10],
    ['no singers', 42, [], 42],
  ])('%s', (_name, lead, tracks, length) => expect(songLength(lead, tracks)).toBe(length));

  it('starts a singer from the file name in the lead key, with default correction', () => {
    const lead = { ...defaultSessionState().settings, keyOverride: { tonic: 'D', scale: 'minor' } as const, correctionAmount: 0.9 };
    const track = newVocalTrack('singer-1', AUDIO, CAPS, lead);
    expect(track.name).toBe('take.final');
    expect(track.session.settings.keyOverride).toEqual({ tonic: 'D', scale: 'minor' });
    expect(track.session.settings.correctionAmount).toBe(0.5);
    expect(sessionReducer(track.session, { type: 'undo' })).toBe(track.session);
    expect(singerName('.wav')).toBe('Vocal');
  });
});

describe('waveform columns', () => {
  it('splits the samples into min/max columns that always include 0', () => {
    expect(waveformPeaks([0.5, -0.25, 0.1, NaN], 2)).toEqual([{ min: -0.25, max: 0.5 }, { min: 0, max: 0.1 }]);
    expect(waveformPeaks([], 10)).toEqual([]);
    expect(waveformPeaks(new Float32Array(10), 0)).toHaveLength(1);
    expect(waveformPeaks(new Float32Array(10_000), 5000)).toHaveLength(2400);
  });

  it('lays channels over each other', () => {
    expect(mixedPeaks([[0.5, -0.5], [-1, 0.2, 0.3]], 3)).toEqual([
      { min: -1, max: 0.5 },
      { min: -0.5, max: 0.2 },
      { min: 0, max: 0.3 },
    ]);
  });
});

describe('row order', () => {
  it('puts vocals first, then the instrumental, then the harmonies, each in the given order', () => {
    const rows = [
      { id: 'instrumental', kind: 'instrumental' as const },
      { id: 'vocal', kind: 'vocal' as const },
      { id: 'h1', kind: 'harmony' as const },
      { id: 'singer-1', kind: 'vocal' as const },
    ];
    expect(orderRows(rows).map((row) => row.id)).toEqual(['vocal', 'singer-1', 'instrumental', 'h1']);
  });
});
