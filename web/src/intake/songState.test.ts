import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TuningSettings } from '../domain/audio';
import type { PlaybackState } from '../domain/playback/state';
import { initialStudioState, studioReducer } from '../domain/studio';
import type { PlaybackService } from '../playback/PlaybackEngine';
import { selectLead, type StudioStore } from '../store';
import { createStore } from '../store/store';
import { createWorkGuard } from '../store/work';
import { notesAnalysis } from '../testing/records';
import { until } from '../testing/until';
import { stubWorkers } from '../testing/workerStub';
import { createSongState, songTempo } from './songState';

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

describe('the song-state service following the engine', () => {
  const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
  const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 1, sampleRateHz: 8000, channels: 1, bitDepth: 16 };
  const buffer = (): AudioBuffer =>
    ({ numberOfChannels: 1, sampleRate: 8000, duration: 1, getChannelData: () => new Float32Array(8000).fill(0.1) }) as unknown as AudioBuffer;
  const GRID = { bpm: 120, phase: 0.25, confidence: 1, reliable: true };

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  /** What each worker is asked, by kind: the beat grid, the chords, the alignment or the key. */
  function workers() {
    const posted = stubWorkers((message) => {
      const asked = message as Record<string, unknown>;
      if ('beatsPerBar' in asked) return { grid: GRID };
      if ('grid' in asked) return { chords: [{ start: 0, end: 0.5, root: 0, quality: 'maj' }] };
      if ('vocal' in asked) return { result: { offset: 0, confidence: 0, reason: 'quiet' } };
      return { result: { candidates: [], reliable: false } };
    });
    const kinds = () => posted.map(({ message }) => {
      const asked = message as Record<string, unknown>;
      return 'beatsPerBar' in asked ? 'beats' : 'grid' in asked ? 'chords' : 'vocal' in asked ? 'alignment' : 'key';
    });
    return kinds;
  }

  function engineReports(store: StudioStore, playback: Partial<PlaybackState>) {
    store.dispatch({ type: 'playback/changed', playback: { ready: true, error: null, auditioningNote: false, ...playback } as PlaybackState });
  }

  it('holds a newly decoded backing back from the analyses while the singers load, then the click takes its grid', async () => {
    const kinds = workers();
    const store = createStore(studioReducer, initialStudioState);
    const stop = createSongState(store, {} as PlaybackService, createWorkGuard(store)).follow();
    store.dispatch({ type: 'live/reported', live: { singerAudioLoading: true } });
    engineReports(store, { originalBuffer: buffer(), backingBuffer: buffer() });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(kinds()).toEqual([]);
    store.dispatch({ type: 'live/reported', live: { singerAudioLoading: false } });
    await until(() => expect(store.getState().song.beats).toEqual({ bpm: 120, phase: 0.25 }));
    await until(() => expect(kinds().sort()).toEqual(['alignment', 'beats', 'key']));
    expect(store.getState().live.backingJobs.beats).toEqual({ grid: GRID, detecting: false });
    stop();
  });

  it('detects the chords by itself once per backing', async () => {
    const kinds = workers();
    const store = createStore(studioReducer, initialStudioState);
    store.dispatch({ type: 'lead', action: { type: 'capabilities', implemented: CAPABLE } });
    store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: AUDIO } });
    store.dispatch({ type: 'lead', action: { type: 'analyse/succeeded', analysis: { ...notesAnalysis('an-1', 2), assetId: 'asset-1' } } });
    const settings = () => selectLead(store.getState()).settings;
    const edit = (next: TuningSettings) => store.dispatch({ type: 'lead', action: { type: 'edit', settings: next, group: null } });
    edit({ ...settings(), quantization: { enabled: true, bpm: 120, phaseSeconds: 0, subdivision: 1, strength: 1 } });
    store.dispatch({ type: 'mix/set', mix: { ...store.getState().song.mix, backing: { fileName: 'b.wav', bytes: new Uint8Array(1) } }, backingId: 'b-1' });
    const stop = createSongState(store, {} as PlaybackService, createWorkGuard(store)).follow();
    engineReports(store, { originalBuffer: buffer(), backingBuffer: buffer(), backingReady: true });
    await until(() => expect(settings().chords).toHaveLength(1));
    expect(kinds().filter((kind) => kind === 'chords')).toHaveLength(1);
    // Cleared by hand, the same backing's chords are not asked for again.
    const { chords: _chords, ...rest } = settings();
    edit(rest);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(kinds().filter((kind) => kind === 'chords')).toHaveLength(1);
    stop();
  });
});
