// @vitest-environment jsdom
// The headroom the levels keep under the ceiling, and the processor's meters and latency as the
// engine shows them.
import { describe, expect, it, vi } from 'vitest';
import type { MixMeters } from '../../domain/mix';
import { engineInputs } from '../../testing/engineInputs';
import { host, usePlaybackFakes } from '../../testing/playbackFakes';
import { until } from '../../testing/until';
import { createPlaybackEngine } from '../PlaybackEngine';
import { MAX_CEILING } from '../mix/VocalEffects';
import { headroom } from './meters';

vi.mock('../MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async () => (await import('../../testing/playbackFakes')).fakeShellModule());

usePlaybackFakes();

describe('the headroom', () => {
  const harmony = { peak: 0.5, gain: 1, vocal: false };
  const singer = { peak: 0.5, gain: 1, vocal: true };
  it.each([
    ['a quiet lead is left as it is', 0.5, 1, [], null, null, { scale: 1, ceiling: MAX_CEILING }],
    ['a loud lead is scaled to the ceiling', 2, 1, [], null, null, { scale: MAX_CEILING / 2, ceiling: MAX_CEILING }],
    ['a harmony voice counts at the vocal level', 0.5, 0.5, [harmony], null, null, { scale: 1, ceiling: MAX_CEILING }],
    ['a singer counts at its own level', 0.5, 0.5, [singer, singer], null, null, { scale: MAX_CEILING / 1.25, ceiling: MAX_CEILING }],
    ['the backing counts at its level', 0.5, 1, [], { peak: 1, level: 0.75 }, null, { scale: MAX_CEILING / 1.25, ceiling: MAX_CEILING }],
    ['the click lowers the ceiling by its share', 0.9, 1, [], null, 0.4, { scale: (MAX_CEILING - 0.1) / 0.9, ceiling: MAX_CEILING - 0.1 }],
  ] as const)('%s', (_name, leadPeak, vocalLevel, voices, backing, click, expected) => {
    const { scale, ceiling } = headroom(leadPeak, vocalLevel, voices, backing, click);
    expect(scale).toBeCloseTo(expected.scale, 12);
    expect(ceiling).toBeCloseTo(expected.ceiling, 12);
  });
});

describe('the processor’s reports', () => {
  const meters = (limitingDb: number, bands: number[] = []): MixMeters =>
    ({ compressionDb: -2, spaceDb: -1, limitingDb, spaceBands: bands.map((reductionDb) => ({ reductionDb })) }) as unknown as MixMeters;

  it('shows meters only when they moved, and the stages’ latency', async () => {
    const changed = vi.fn();
    const engine = createPlaybackEngine(changed);
    engine.update(engineInputs());
    await until(() => expect(engine.state().mixReady).toBe(true));
    const first = meters(-3, [-1, -2]);
    host.callbacks!.meters(first);
    expect(engine.state().mixMeters).toBe(first);
    const told = changed.mock.calls.length;
    host.callbacks!.meters(meters(-3, [-1, -2]));
    expect(changed).toHaveBeenCalledTimes(told);
    expect(engine.state().mixMeters).toBe(first);
    for (const moved of [meters(-4, [-1, -2]), meters(-4, [-1, -3]), meters(-4, [-1])]) {
      host.callbacks!.meters(moved);
      expect(engine.state().mixMeters).toBe(moved);
    }
    host.callbacks!.latency(0.05);
    expect(engine.state().latencySeconds).toBe(0.05);
    engine.dispose();
  });

  it('stops playback and says so when the processor fails', async () => {
    const engine = createPlaybackEngine();
    engine.update(engineInputs({ voices: [], backing: null }));
    await until(() => expect(engine.state().ready).toBe(true));
    engine.commands.playPause();
    await until(() => expect(engine.state().playing).toBe(true));
    host.callbacks!.failed();
    expect(engine.state()).toMatchObject({ playing: false, mixReady: false, error: 'The live mix processor stopped. Reopen this session to retry.' });
    engine.dispose();
  });
});
