// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { defaultSessionState } from '../domain/session';
import { initialStudioState, studioReducer } from '../domain/studio';
import { DesktopService } from '../shell';
import { selectSong } from '../store';
import { createStore } from '../store/store';
import { createSingerAudio } from './singerBuffers';
import { newVocalTrack } from './vocalTracks';

const AUDIO = { assetId: 'a', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 1, sampleRateHz: 8000, channels: 1, bitDepth: 16 };
const CAPS = { import: true, analysis: true, tuning: true, playback: true, export: true };

describe('the singers loading', () => {
  // What waits for the singers (play, the harmony voices) sees them loading from the very change
  // that brings them, not only once their read has ended.
  it('counts singers as loading from the change that brings them until their read has ended', async () => {
    let finish: (failure: unknown) => void = () => {};
    vi.spyOn(DesktopService, 'originalAudioStream').mockImplementation(() => new Promise((_resolve, reject) => (finish = reject)));
    const store = createStore(studioReducer, initialStudioState);
    const stop = createSingerAudio().follow(store);
    // Read as a component reads it: after the singers' audio has heard the change.
    const seen: boolean[] = [];
    store.subscribe(() => seen.push(selectSong(store.getState()).singerAudioLoading));
    store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: { ...AUDIO, assetId: 'lead' } } });
    expect(seen.every((loading) => !loading)).toBe(true);
    const before = seen.length;
    const singer = newVocalTrack('singer-1', AUDIO, CAPS, defaultSessionState().settings);
    store.dispatch({ type: 'singers/set', singers: [singer] });
    expect(seen.length).toBeGreaterThan(before);
    expect(seen.slice(before).every((loading) => loading)).toBe(true);
    finish({ code: 'io', operation: 'original_audio', message: 'gone' });
    await vi.waitFor(() => expect(seen.at(-1)).toBe(false));
    expect(store.getState().live.singerAudioError).not.toBeNull();
    store.dispatch({ type: 'singers/set', singers: [] });
    expect(seen.at(-1)).toBe(false);
    expect(store.getState().live.singerAudioError).toBeNull();
    stop();
  });
});
