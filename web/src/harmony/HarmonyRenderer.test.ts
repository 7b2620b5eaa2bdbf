import { describe, expect, it, vi } from 'vitest';
import { newHarmonyTrack } from '../domain/harmony/model';
import type { SessionAction } from '../domain/session';
import { initialStudioState, studioReducer } from '../domain/studio';
import { createStore } from '../store/store';
import { correctedAudio, notesAnalysis } from '../testing/records';
import { createHarmonyRenderer } from './HarmonyRenderer';
import type { HarmonyServices } from './harmonyVoices';

const RATE = 100;
const AUDIO = { assetId: 'asset-1', fileName: 'lead.wav', format: 'wav' as const, durationSeconds: 3, sampleRateHz: RATE, channels: 1, bitDepth: 16 };

/** A store whose lead is analysed and rendered in the shell, with one harmony track. */
function songStore() {
  const store = createStore(studioReducer, { ...initialStudioState, live: { ...initialStudioState.live, inShell: true } });
  const lead = (action: SessionAction) => store.dispatch({ type: 'lead', action });
  lead({ type: 'capabilities', implemented: { import: true, analysis: true, tuning: true, playback: true, export: true } });
  lead({ type: 'import/succeeded', audio: AUDIO });
  lead({ type: 'analyse/succeeded', analysis: notesAnalysis('analysis-1', 2) });
  lead({ type: 'render/started' });
  lead({ type: 'render/succeeded', render: correctedAudio({ renderId: 'render-1' }) });
  store.dispatch({ type: 'mix/set', mix: { ...store.getState().song.mix, harmonies: [newHarmonyTrack([], 2, 'h-third')] } });
  return store;
}

describe('the harmony renderer', () => {
  // Development builds mount under strict mode, which runs every effect twice on one mount; a
  // renderer stopped by the first run must not be the one the voices are asked of.
  it('renders a voice when it is started, stopped and started again', async () => {
    const { services, renders } = countedServices();
    const store = songStore();
    const renderer = createHarmonyRenderer(() => services);
    renderer.follow(store)();
    const stop = renderer.follow(store);
    await vi.waitFor(() => expect(store.getState().live.harmonies.map((voice) => voice.status)).toEqual(['ready']));
    expect(renders()).toBeGreaterThan(0);
    stop();
  });

  it('asks for no voice while the singers\' audio loads, and renders it once that has ended', async () => {
    const { services, renders } = countedServices();
    const store = songStore();
    store.dispatch({ type: 'live/reported', live: { singerAudioLoading: true } });
    const stop = createHarmonyRenderer(() => services).follow(store);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(renders()).toBe(0);
    expect(store.getState().live.harmonies.map((voice) => voice.status)).toEqual(['waiting']);
    store.dispatch({ type: 'live/reported', live: { singerAudioLoading: false } });
    await vi.waitFor(() => expect(store.getState().live.harmonies.map((voice) => voice.status)).toEqual(['ready']));
    expect(renders()).toBe(1);
    stop();
  });
});

/** Services that render every voice at once as a steady tone, counting the renders asked for. */
function countedServices() {
  let renders = 0;
  const services: HarmonyServices = {
    renderHarmony: async () => {
      renders += 1;
      return new Uint8Array(new Float32Array(300).fill(0.5).buffer);
    },
    harmonyFileAudio: async () => new Uint8Array(),
    alignImportedHarmony: async () => new Uint8Array(),
    decode: async (bytes) => [new Float32Array(bytes.slice().buffer)],
    makeBuffer: () => null,
  };
  return { services, renders: () => renders };
}
