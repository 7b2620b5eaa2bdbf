// @vitest-environment jsdom
// The engine as made once and given the song's inputs on every change: only what changed is
// redone, its caller is told of every change of its state, and it closes and opens again.
import { describe, expect, it, vi } from 'vitest';
import { engineInputs } from '../testing/engineInputs';
import { FakeBuffer, host, SteppingContext, usePlaybackFakes } from '../testing/playbackFakes';
import { until } from '../testing/until';
import { createPlaybackEngine } from './PlaybackEngine';

vi.mock('./MixProcessorHost', async () => (await import('../testing/playbackFakes')).fakeHostModule());
vi.mock('../shell', async () => (await import('../testing/playbackFakes')).fakeShellModule());

usePlaybackFakes();

describe('the engine’s backing gate', () => {
  it('follows a backing chosen or removed after the processor started', async () => {
    const engine = createPlaybackEngine();
    engine.update(engineInputs({ backing: null }));
    await until(() => expect(engine.state().ready).toBe(true));
    const hasBacking = () => host.monitor.at(-1);
    expect(hasBacking()).toBe(false);
    engine.update(engineInputs({ backing: { id: 'b1', bytes: new Uint8Array(8) } }));
    expect(hasBacking()).toBe(true);
    engine.update(engineInputs({ backing: null }));
    expect(hasBacking()).toBe(false);
    engine.dispose();
  });
});

describe('the engine made once', () => {
  const inputs = engineInputs({ voices: [], backing: null });

  it('opens the recording on the first update, redoes nothing for equal inputs, and reopens for another recording', async () => {
    const engine = createPlaybackEngine();
    engine.update(inputs);
    await until(() => expect(engine.state().ready).toBe(true));
    const syncs = host.syncs;
    const monitored = host.monitor.length;
    engine.update({ ...inputs, mix: { ...inputs.mix } });
    expect([SteppingContext.all.length, host.created, host.syncs, host.monitor.length]).toEqual([1, 1, syncs, monitored]);

    engine.update({ ...inputs, assetId: 'asset-2' });
    expect(SteppingContext.all.map((context) => context.closed)).toEqual([true, false]);
    expect(host.closed).toBe(1);
    await until(() => expect(engine.state().loadedAssetId).toBe('asset-2'));
    engine.dispose();
  });

  it('tells its caller of every change and keeps one state object between changes', async () => {
    const changed = vi.fn();
    const engine = createPlaybackEngine(changed);
    engine.update(inputs);
    await until(() => expect(engine.state().ready).toBe(true));
    const before = engine.state();
    expect(engine.state()).toBe(before);
    const told = changed.mock.calls.length;
    engine.commands.setPluginError('A plug-in stopped.');
    expect(changed).toHaveBeenCalledTimes(told + 1);
    expect(engine.state()).not.toBe(before);
    expect(engine.state().pluginError).toBe('A plug-in stopped.');

    // A backing that is not decoded yet holds playback back: the inputs alone change that.
    changed.mockClear();
    engine.update({ ...inputs, backing: { id: 'b1', bytes: new Uint8Array(4) } });
    expect(changed).toHaveBeenCalled();
    expect(engine.state().ready).toBe(false);
    engine.dispose();
  });

  it('is not ready on a render’s voices or backing it has not taken, and tells its caller once it takes them', async () => {
    const changed = vi.fn();
    const engine = createPlaybackEngine(changed);
    const singer = (buffer: AudioBuffer | null) => ({ id: 's1', buffer, gain: 1, pan: 0, peak: 0.5, vocal: true, mute: false, solo: false });
    const before = new FakeBuffer({ length: 4 * 44_100 }) as unknown as AudioBuffer;
    const after = new FakeBuffer({ length: 4 * 44_100 }) as unknown as AudioBuffer;
    engine.update({ ...inputs, voices: [singer(before)] });
    await until(() => expect(engine.state().ready).toBe(true));

    const next = { ...inputs, voices: [singer(after)] };
    // The render's inputs before the engine's update: a play now would start on the old audio.
    expect(engine.state(next).ready).toBe(false);
    expect(engine.state(next).voiceBuffers).toEqual([before]);
    // Equal inputs in a new object are taken already.
    expect(engine.state({ ...inputs, voices: [singer(before)] }).ready).toBe(true);
    changed.mockClear();
    engine.update(next);
    expect(changed).toHaveBeenCalled();
    expect(engine.state(next).ready).toBe(true);
    expect(engine.state(next).voiceBuffers[0]).toBe(after);
    engine.dispose();
  });

  it('closes the recording on dispose and opens it again on the next update', async () => {
    const engine = createPlaybackEngine();
    engine.update(inputs);
    await until(() => expect(engine.state().ready).toBe(true));
    engine.dispose();
    expect(SteppingContext.all[0]!.closed).toBe(true);
    expect(engine.state().ready).toBe(false);
    engine.update(inputs);
    await until(() => expect(engine.state().ready).toBe(true));
    expect(SteppingContext.all).toHaveLength(2);
    engine.dispose();
  });
});
