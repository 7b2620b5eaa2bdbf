import { describe, expect, it } from 'vitest';
import { defaultSessionState, newVocalTrack } from '../session';
import { initialSong, leadVocal, singerVocals, songReducer, type SongAction, type SongState } from './state';

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
const SETTINGS = defaultSessionState(CAPABLE).settings;
const alto = newVocalTrack('singer-alto', AUDIO, CAPABLE, SETTINGS);
const bass = newVocalTrack('singer-bass', AUDIO, CAPABLE, SETTINGS);

const run = (...actions: SongAction[]): SongState => actions.reduce(songReducer, initialSong);

describe("the song's vocals", () => {
  it('holds the lead first and the singers after it, each through the same session reducer', () => {
    const song = run(
      { type: 'singers/set', singers: [alto, bass] },
      { type: 'lead', action: { type: 'capabilities', implemented: CAPABLE } },
      { type: 'singer', id: 'singer-bass', action: { type: 'capabilities', implemented: CAPABLE } },
    );
    expect(song.vocals.map((vocal) => vocal.id)).toEqual(['lead', 'singer-alto', 'singer-bass']);
    expect(leadVocal(song).capabilities).toEqual(CAPABLE);
    expect(singerVocals(song).map((track) => track.id)).toEqual(['singer-alto', 'singer-bass']);
    // The alto was left alone: the same record, not a copy.
    expect(singerVocals(song)[0]).toBe(alto);
  });

  it("changes nothing for an action that changes no vocal, and a lead's action leaves the singers' list", () => {
    const song = run({ type: 'singers/set', singers: [alto] });
    expect(songReducer(song, { type: 'singers/set', singers: singerVocals(song) })).toBe(song);
    expect(songReducer(song, { type: 'singer', id: 'singer-gone', action: { type: 'capabilities', implemented: CAPABLE } })).toBe(song);
    const led = songReducer(song, { type: 'lead', action: { type: 'capabilities', implemented: CAPABLE } });
    expect(led.vocals[1]).toBe(song.vocals[1]);
  });

  it('hands out one singers list per vocals, so a store reader settles', () => {
    const song = run({ type: 'singers/set', singers: [alto] });
    expect(singerVocals(song)).toBe(singerVocals({ vocals: song.vocals }));
    expect(singerVocals(initialSong)).toEqual([]);
  });
});
