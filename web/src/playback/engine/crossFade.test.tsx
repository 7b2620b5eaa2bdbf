// @vitest-environment jsdom
// A new render of the lead while the corrected lead plays: it fades in on the other lead lane, in
// step with the song clock, and a render that comes during a fade waits for it.
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../../testing/render';
import { writeWav } from '../../workers/wavFile';
import {
  clock, clockOrigin, FakeSource, noteClocks, QUANTUM, RATE, replies, songOrigins, transports, usePlaybackFakes,
} from '../../testing/playbackFakes';
import { Engine, handle, untilRead } from '../../testing/playbackHarness';

vi.mock('../MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async () => (await import('../../testing/playbackFakes')).fakeShellModule());

usePlaybackFakes();

/** A render of the whole 4 s lead at one level, as the back end writes it. */
const render4s = (level: number) => new Uint8Array(writeWav([new Float32Array(4 * RATE).fill(level)], RATE, 24));

describe('a new render cross-faded in', () => {
  it('keeps it on the song clock when the page is held up while it is started', async () => {
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1' }} />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    const songOrigin = clockOrigin(transports.at(-1)!);
    clock.frame += 100 * QUANTUM;
    clock.stalls[clock.starts] = 40 * QUANTUM;
    const before = FakeSource.all.length;
    await act(async () => handle.change({ renderId: 'render-2' }));
    expect(FakeSource.all.length).toBeGreaterThan(before + 1);
    expect(songOrigins()).toEqual([songOrigin, songOrigin, songOrigin]);
  });

  it('fades in on the other lead lane, and a render that comes during the fade follows once the old one is gone', async () => {
    replies.corrected = render4s(0.25);
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    const first = FakeSource.all.at(-1)!;
    const level = (source: FakeSource) => source.buffer!.getChannelData()[0];

    replies.corrected = render4s(-0.5);
    await act(async () => handle.change({ renderId: 'render-2' }));
    await act(async () => {});
    const second = FakeSource.all.at(-1)!;
    expect([level(second), first.stopped, second.stopped]).toEqual([-0.5, true, false]);
    expect(noteClocks.at(-1)).toMatchObject({ lane: 2, clock: { running: true } });

    const made = FakeSource.all.length;
    replies.corrected = render4s(0.125);
    await act(async () => handle.change({ renderId: 'render-3' }));
    await act(async () => {});
    expect(FakeSource.all.length).toBe(made);

    await act(async () => first.onended?.());
    const third = FakeSource.all.at(-1)!;
    expect([level(third), second.stopped, third.stopped]).toEqual([0.125, true, false]);
    // The lane the first render played on stops with it and takes the third.
    expect(noteClocks.slice(-2)).toMatchObject([
      { lane: 0, clock: { running: false } },
      { lane: 0, clock: { running: true } },
    ]);
  });
});
