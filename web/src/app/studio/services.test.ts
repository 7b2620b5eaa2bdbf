// @vitest-environment jsdom
// The studio's engine is made once with its services: the playback effect gives it the song from
// the store as it changes, the engine reports its state into the store, and stopping closes it.
import { describe, expect, it, vi } from 'vitest';
import { initialStudioState, studioReducer } from '../../domain/studio';
import { createStore } from '../../store/store';
import { SteppingContext, usePlaybackFakes } from '../../testing/playbackFakes';
import { until } from '../../testing/until';
import type { StudioCommands } from './commands';
import { playback } from './effects';
import { createStudioServices } from './services';

vi.mock('../../playback/MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async (actual) => ({ ...(await actual<object>()), ...(await import('../../testing/playbackFakes')).fakeShellModule() }));

usePlaybackFakes();

const audio = { assetId: 'asset-1', fileName: 'lead.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 48000, channels: 1, bitDepth: 24 };

describe('the studio’s playback engine', () => {
  it('opens the store’s lead once, reports its state into the store, and closes when stopped', async () => {
    const store = createStore(studioReducer, initialStudioState);
    const services = createStudioServices(store, () => {
      throw new Error('the engine needs no live part');
    });
    const stop = playback(store, services, {} as StudioCommands);
    expect(SteppingContext.all).toHaveLength(0);

    store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio } });
    await until(() => expect(store.getState().playback?.ready).toBe(true));
    expect(store.getState().playback?.loadedAssetId).toBe('asset-1');
    expect(store.getState().live.engineSettled).toBe(true);
    expect(services.engine.state()).toBe(store.getState().playback);

    // A change the engine does not hear opens nothing again.
    store.dispatch({ type: 'view/changed', view: { aboutOpen: true } });
    expect(SteppingContext.all).toHaveLength(1);

    stop();
    expect(SteppingContext.all[0]!.closed).toBe(true);
    expect(store.getState().playback?.ready).toBe(false);
    expect(store.getState().live.engineSettled).toBe(false);
  });
});
