// @vitest-environment jsdom
// The live plug-in chains as the engine runs them: playback waits for a chain that needs a
// stream, a failure becomes the plug-in error, and each running chain's report is shown.
import { describe, expect, it, vi } from 'vitest';
import { chain, slot } from '../../testing/chains';
import { engineInputs } from '../../testing/engineInputs';
import { host, usePlaybackFakes } from '../../testing/playbackFakes';
import { until } from '../../testing/until';
import { createPlaybackEngine, MIX_LOADING } from '../PlaybackEngine';
import type { LiveChain } from '../../domain/playback/inputs';
import type { ChainInfo } from '../streaming/chainStages';
import { CHAIN_FAILED } from './messages';

vi.mock('../MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async () => (await import('../../testing/playbackFakes')).fakeShellModule());

usePlaybackFakes();

const instrumental: LiveChain = { key: 'instrumental', chain: chain({ pre: [slot('A')] }), enabled: true, name: '' };
const inputs = engineInputs({ voices: [], backing: null, chains: [instrumental] });

/** A sync the test settles itself. */
function heldSync(): { settle: (failure?: unknown) => void } {
  let settle: (failure?: unknown) => void = () => {};
  host.syncChain = () => new Promise<void>((resolve, reject) => (settle = (failure) => (failure === undefined ? resolve() : reject(failure))));
  return { settle: (failure) => settle(failure) };
}

describe('syncing the chains', () => {
  it('holds playback back until a chain that needs a stream is in, then lets it start', async () => {
    const sync = heldSync();
    const engine = createPlaybackEngine();
    engine.update(inputs);
    await until(() => expect(host.syncs).toBe(1));
    await until(() => expect(engine.state().originalReady).toBe(true));
    expect(engine.state().ready).toBe(false);
    sync.settle();
    await until(() => expect(engine.state().ready).toBe(true));
    expect(engine.state().pluginError).toBeNull();
    engine.dispose();
  });

  it.each([
    ['the back end’s sentence', new Error('The plugin "Plug A" could not load.'), 'The plugin "Plug A" could not load.'],
    ['a general sentence for a failure without one', new Error(''), CHAIN_FAILED],
  ])('turns a failed sync into the plug-in error with %s, and plays on without it', async (_name, failure, text) => {
    const sync = heldSync();
    const engine = createPlaybackEngine();
    engine.update(inputs);
    await until(() => expect(host.syncs).toBe(1));
    sync.settle(failure);
    await until(() => expect(engine.state().pluginError).toBe(text));
    await until(() => expect(engine.state().ready).toBe(true));
    engine.dispose();
  });

  it('syncs again only when the chains or the markers change', async () => {
    const engine = createPlaybackEngine();
    engine.update(inputs);
    await until(() => expect(engine.state().mixReady).toBe(true));
    const syncs = host.syncs;
    engine.update({ ...inputs, chains: [{ ...instrumental }] });
    expect(host.syncs).toBe(syncs);
    engine.update({ ...inputs, chains: [{ ...instrumental, enabled: false }] });
    expect(host.syncs).toBe(syncs + 1);
    engine.update({ ...inputs, chains: [{ ...instrumental, enabled: false }], markers: [{ id: 'm1', label: 'Verse', seconds: 1 }] });
    expect(host.syncs).toBe(syncs + 2);
    engine.dispose();
  });
});

describe('a chain’s reload, window and reports', () => {
  it('shows a failed reload as the plug-in error and rejects it; a window before the mix runs is refused', async () => {
    const engine = createPlaybackEngine();
    await expect(engine.commands.editChainSlot('instrumental', 'A')).rejects.toThrow(MIX_LOADING);
    engine.update(inputs);
    await until(() => expect(engine.state().mixReady).toBe(true));
    const failure = new Error('The chain could not reconnect.');
    host.reloadChain = () => Promise.reject(failure);
    await expect(engine.commands.reloadChain('instrumental')).rejects.toBe(failure);
    expect(engine.state().pluginError).toBe('The chain could not reconnect.');
    engine.dispose();
  });

  it('shows each running chain’s report by key until the chain ends', async () => {
    const engine = createPlaybackEngine();
    engine.update(inputs);
    await until(() => expect(engine.state().mixReady).toBe(true));
    const report: ChainInfo = { latency: 64, slots: { A: 64 }, sidechain: {}, sampleRate: 44_100 };
    host.callbacks!.report('instrumental', report);
    host.callbacks!.report('master', report);
    expect(Object.keys(engine.state().chainReports).sort()).toEqual(['instrumental', 'master']);
    host.callbacks!.report('instrumental', null);
    expect(engine.state().chainReports).toEqual({ master: report });
    engine.dispose();
  });
});
