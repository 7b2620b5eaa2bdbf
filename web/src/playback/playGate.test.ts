import { describe, expect, it, vi } from 'vitest';
import type { SingerBuffer } from '../domain/live';
import type { PlaybackState } from '../domain/playback/state';
import { defaultSessionState, newVocalTrack } from '../domain/session';
import { initialStudioState, studioReducer } from '../domain/studio';
import { createStore } from '../store/store';
import type { PlaybackService } from './PlaybackEngine';
import { createPlayGate, playDecision } from './playGate';

describe('play and the singers’ audio', () => {
  const decoded = { buffer: {} as AudioBuffer };
  const none: readonly { buffer: AudioBuffer }[] = [];
  it.each([
    ['pause always goes through', true, true, { singerAudioLoading: true, singerAudioError: 'x', singerAudio: none }, [], 'toggle'],
    ['no singers: nothing to wait for', false, false, { singerAudioLoading: true, singerAudioError: null, singerAudio: none }, [], 'toggle'],
    ['singers still decoding', false, true, { singerAudioLoading: true, singerAudioError: null, singerAudio: none }, [], 'wait'],
    ['singers ready and held by the engine', false, true, { singerAudioLoading: false, singerAudioError: null, singerAudio: [decoded] }, [null, decoded.buffer], 'toggle'],
    ['singers decoded, the engine not holding them yet', false, true, { singerAudioLoading: false, singerAudioError: null, singerAudio: [decoded] }, [null], 'wait'],
    ['singers failed', false, true, { singerAudioLoading: false, singerAudioError: 'Could not decode.', singerAudio: none }, [], 'refuse'],
  ] as const)('%s', (_name, playing, hasSingers, audio, held, decision) => {
    expect(playDecision(playing, hasSingers, audio, held)).toBe(decision);
  });

  /** A gate over a store with one singer, and an engine that holds what the test gives it. */
  function setUp() {
    const store = createStore(studioReducer, initialStudioState);
    const audio = { assetId: 'a', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 1, sampleRateHz: 8000, channels: 1, bitDepth: 16 };
    const caps = { import: true, analysis: true, tuning: true, playback: true, export: true };
    store.dispatch({ type: 'singers/set', singers: [newVocalTrack('singer-1', audio, caps, defaultSessionState().settings)] });
    let state = { playing: false, voiceBuffers: [] } as unknown as PlaybackState;
    const playPause = vi.fn();
    const engine = { commands: { playPause }, state: () => state } as unknown as PlaybackService;
    const gate = createPlayGate(store, engine);
    const stop = gate.follow();
    return {
      gate,
      playPause,
      stop,
      setAudio: (loading: boolean, error: string | null, buffers: readonly { buffer: AudioBuffer }[] = []) =>
        store.dispatch({
          type: 'live/reported',
          live: { singerAudioLoading: loading, singerAudioError: error, singerAudio: buffers as readonly SingerBuffer[] },
        }),
      setHeld: (voiceBuffers: (AudioBuffer | null)[]) => {
        state = { ...state, voiceBuffers };
        store.dispatch({ type: 'playback/changed', playback: state });
      },
    };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('starts a press made while decoding once the audio is ready', async () => {
    const { gate, playPause, setAudio, stop } = setUp();
    setAudio(true, null);
    gate.playPause();
    await settle();
    expect(playPause).not.toHaveBeenCalled();
    setAudio(false, null);
    await settle();
    expect(playPause).toHaveBeenCalledTimes(1);
    // No longer waiting: the next press goes straight through.
    gate.playPause();
    expect(playPause).toHaveBeenCalledTimes(2);
    stop();
  });

  it('starts a waiting press only once the engine holds the decoded audio, never on what it held before', async () => {
    const { gate, playPause, setAudio, setHeld, stop } = setUp();
    const audio = { buffer: {} as AudioBuffer };
    setAudio(true, null);
    gate.playPause();
    // Decoded, but the engine takes the new audio a commit later.
    setAudio(false, null, [audio]);
    await settle();
    expect(playPause).not.toHaveBeenCalled();
    setHeld([audio.buffer]);
    await settle();
    expect(playPause).toHaveBeenCalledTimes(1);
    gate.playPause();
    expect(playPause).toHaveBeenCalledTimes(2);
    stop();
  });

  it('drops a waiting press when decoding fails, or when play is pressed again', async () => {
    const { gate, playPause, setAudio, stop } = setUp();
    setAudio(true, null);
    gate.playPause();
    setAudio(false, 'The singer’s audio could not be decoded.');
    await settle();
    setAudio(true, null);
    gate.playPause();
    gate.playPause();
    setAudio(false, null);
    await settle();
    expect(playPause).not.toHaveBeenCalled();
    stop();
  });
});
