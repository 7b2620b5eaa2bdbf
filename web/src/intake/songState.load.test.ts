import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PlaybackState } from '../domain/playback/state';
import { initialStudioState, studioReducer, type StudioState } from '../domain/studio';
import type { PlaybackService } from '../playback/PlaybackEngine';
import { DesktopService } from '../shell';
import { createStore } from '../store/store';
import { selectLead } from '../store';
import { createWorkGuard } from '../store/work';
import { createSongState, songGrid } from './songState';

afterEach(() => {
  vi.restoreAllMocks();
});

const CHORDS = [{ start: 0, end: 2, root: 0, quality: 'maj' }];

describe('loading an instrumental', () => {
  it('drops the chords from the settings as they are once the file is read, keeping an edit made meanwhile', async () => {
    let read!: (bytes: Uint8Array) => void;
    vi.spyOn(DesktopService, 'previewAudio').mockReturnValue(new Promise((resolve) => (read = resolve)));
    vi.spyOn(DesktopService, 'stageBacking').mockResolvedValue({ backingId: 'b-1' });
    const store = createStore(studioReducer, initialStudioState);
    const edit = (change: object) =>
      store.dispatch({ type: 'lead', action: { type: 'edit', settings: { ...selectLead(store.getState()).settings, ...change }, group: null } });
    edit({ chords: CHORDS });
    const song = createSongState(store, {} as PlaybackService, createWorkGuard(store));
    const loading = song.load('/music/song.wav');
    edit({ correctionAmount: 0.3, keyOverride: { tonic: 'G', scale: 'major' } });
    read(new Uint8Array([1, 2, 3]));
    await loading;
    expect(selectLead(store.getState()).settings.chords).toBeUndefined();
    expect(selectLead(store.getState()).settings).toMatchObject({ correctionAmount: 0.3, keyOverride: { tonic: 'G', scale: 'major' } });
    expect(store.getState().song.mix.backing?.fileName).toBe('song.wav');
  });
});

describe('chord detection readiness', () => {
  const buffer = { numberOfChannels: 1, sampleRate: 22_050, duration: 1, getChannelData: () => new Float32Array(22_050) } as unknown as AudioBuffer;
  const TEMPO = { enabled: true, bpm: 96, phaseSeconds: 0.5, subdivision: 1, strength: 1 } as const;

  function state(engine: Partial<PlaybackState>, tempo: boolean): StudioState {
    const lead = selectLead(initialStudioState);
    const edited = studioReducer(initialStudioState, {
      type: 'lead',
      action: { type: 'edit', settings: { ...lead.settings, quantization: tempo ? TEMPO : null }, group: null },
    });
    return { ...edited, playback: { originalBuffer: null, backingBuffer: null, ...engine } as PlaybackState };
  }

  it.each<[string, Partial<PlaybackState>, boolean, boolean]>([
    ['both decoded with a grid', { originalBuffer: buffer, backingBuffer: buffer }, true, true],
    ['no grid yet', { originalBuffer: buffer, backingBuffer: buffer }, false, false],
    ['the instrumental still decoding', { originalBuffer: buffer }, true, false],
    ['no lead', { backingBuffer: buffer }, true, false],
  ])('can start a run: %s', (_, engine, tempo, ready) => {
    expect(songGrid(state(engine, tempo)).canDetectChords).toBe(ready);
  });
});
