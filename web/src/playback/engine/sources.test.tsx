// @vitest-environment jsdom
// The tracks the engine reads: each new render of the lead (into the buffer it replaces when
// nothing plays it, as only the frames that changed when it can, and before the page shows it),
// and the backing, decoded once for one original.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '../../testing/render';
import { leaveDecoded } from '../../song/decodeAudio';
import { mixedPeaks } from '../../domain/audio/peaks';
import { changesReply } from '../../testing/renderChanges';
import { writeWav } from '../../workers/wavFile';
import { decoded, FakeBuffer, FakeSource, RATE, replies, usePlaybackFakes } from '../../testing/playbackFakes';
import { Engine, handle, inputs, untilRead } from '../../testing/playbackHarness';
import { nextTask } from '../../shell/slices';
import { stubReplyReaders } from '../../testing/replyReaders';
import { DAMAGED_WAVS } from '../../testing/damagedWav';
import { DAMAGED_WAV_HEADER } from '../../domain/audio/wavSamples';

vi.mock('../MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async () => (await import('../../testing/playbackFakes')).fakeShellModule());

/** The engine's slices, held at the pieces `holds` picks (by the frames of the work) until let go. */
const slicing = vi.hoisted(() => ({ holds: (_count: number): boolean => false, held: [] as (() => void)[], running: 0, counts: [] as number[] }));
vi.mock('../../shell/slices', async (original) => {
  const actual = await original<typeof import('../../shell/slices')>();
  return {
    ...actual,
    inSlices: async (count: number, work: (from: number, to: number) => void) => {
      slicing.running += 1;
      slicing.counts.push(count);
      try {
        for (let from = 0; from < count; from += actual.PIECE_FRAMES) {
          if (slicing.holds(count)) await new Promise<void>((go) => slicing.held.push(go));
          else await actual.nextTask();
          work(from, Math.min(count, from + actual.PIECE_FRAMES));
        }
      } finally {
        slicing.running -= 1;
      }
    },
  };
});

/** Runs tasks until `done`, or fails once it never comes. */
async function until(done: () => boolean): Promise<void> {
  const limit = Date.now() + 120_000;
  while (!done()) {
    if (Date.now() > limit) throw new Error('Never came to the state waited for.');
    await act(async () => nextTask());
  }
}

/** Runs tasks until the engine holds the render `renderId` as its latest. */
const untilHeld = (renderId: string) => until(() => handle.engine!.heldAudio().corrected?.renderId === renderId);

/** Lets every held piece go, holds none from now on, and waits until no sliced work is left. */
async function letGo(): Promise<void> {
  slicing.holds = () => false;
  for (const go of slicing.held.splice(0)) go();
  await until(() => slicing.running === 0);
}

usePlaybackFakes();
afterEach(letGo);

// The lead's renders are read by a worker where the page has workers, else on the page's thread:
// the same buffers either way, and the same drops.
const readPaths = [
  ['by a worker', () => void stubReplyReaders()],
  ['on the page’s thread', () => vi.stubGlobal('Worker', undefined)],
] as const;

describe.each(readPaths)('read %s', (_path, setUp) => {
  beforeEach(setUp);

  describe('a new render of the lead', () => {
    /** A render of the whole 4 s lead at one level, as the back end writes it. */
    const render4s = (level: number) => new Uint8Array(writeWav([new Float32Array(4 * RATE).fill(level)], RATE, 24));
    const playedBuffer = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.buffer).at(0);

    it('is read into the last render’s buffer while nothing plays it, and into a new one while it plays', async () => {
      replies.corrected = render4s(0.25);
      render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
      await untilRead();
      await untilHeld('render-1');
      await act(async () => handle.engine!.playPause());
      const first = playedBuffer()!;
      expect(first.getChannelData()[0]).toBe(0.25);
      await act(async () => handle.engine!.pause());

      replies.corrected = render4s(-0.5);
      await act(async () => handle.change({ renderId: 'render-2' }));
      await untilHeld('render-2');
      await act(async () => handle.engine!.playPause());
      expect(playedBuffer()).toBe(first);
      expect(first.getChannelData()[4 * RATE - 1]).toBe(-0.5);

      // Playing, the new render is cross-faded in from a buffer of its own; the playing one is kept.
      replies.corrected = render4s(0.125);
      await act(async () => handle.change({ renderId: 'render-3' }));
      await untilHeld('render-3');
      const third = FakeSource.all.at(-1)!.buffer!;
      expect(third).not.toBe(first);
      expect(third.getChannelData()[0]).toBe(0.125);
      expect(first.getChannelData()[0]).toBe(-0.5);
    });
  });

  describe('a new render of the lead read as the frames that changed from the one held', () => {
    /** A 4 s render at one level, with the given frames at other levels. */
    const render4s = (level: number, spans: [number, number, number][] = [], channels = 1) => {
      const samples = Array.from({ length: channels }, () => new Float32Array(4 * RATE).fill(level));
      for (const [start, end, at] of spans) for (const channel of samples) channel.fill(at, start, end);
      return new Uint8Array(writeWav(samples, RATE, 24));
    };
    const played = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.buffer!).at(-1)!;

    it('writes them over the held render while nothing plays, over a copy while it plays, and reads the whole file when the held one does not fit', async () => {
      replies.corrected = render4s(0.25);
      render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
      await untilRead();
      await untilHeld('render-1');
      await act(async () => handle.engine!.playPause());
      const first = played();
      await act(async () => handle.engine!.pause());

      const second = render4s(0.25, [[100, 200, -0.5]]);
      replies.changes = (base) => (base === 'render-1' ? changesReply(second, [[96, 128]]) : null);
      await act(async () => handle.change({ renderId: 'render-2' }));
      await untilHeld('render-2');
      await act(async () => handle.engine!.playPause());
      expect(played()).toBe(first);
      expect([first.getChannelData(0)[99], first.getChannelData(0)[150], first.getChannelData(0)[200]]).toEqual([0.25, -0.5, 0.25]);

      // Playing, the changes go over a copy that is cross-faded in; the playing buffer is kept.
      const third = render4s(0.25, [[100, 200, -0.5], [300, 400, 0.125]]);
      replies.changes = (base) => (base === 'render-2' ? changesReply(third, [[256, 256]]) : null);
      await act(async () => handle.change({ renderId: 'render-3' }));
      await untilHeld('render-3');
      const crossFaded = FakeSource.all.at(-1)!.buffer!;
      expect(crossFaded).not.toBe(first);
      expect([crossFaded.getChannelData(0)[150], crossFaded.getChannelData(0)[350]]).toEqual([-0.5, 0.125]);
      expect(first.getChannelData(0)[350]).toBe(0.25);
      await act(async () => handle.engine!.pause());

      // Changes of a stereo file cannot go over the mono render held: the whole file is read.
      replies.changes = () => changesReply(render4s(0.75, [], 2), [[0, 4]]);
      replies.corrected = render4s(0.5);
      await act(async () => handle.change({ renderId: 'render-4' }));
      await untilHeld('render-4');
      await act(async () => handle.engine!.playPause());
      expect(played().getChannelData(0)[0]).toBe(0.5);
      expect(replies.asked).toEqual(['render-1', 'render-2', 'render-3', 'render-4', 'render-4']);
      expect(replies.bases).toEqual([undefined, 'render-1', 'render-2', 'render-3', undefined]);
    });
  });

  describe('a new render of the lead told of before the page shows it', () => {
    const render4s = (level: number) => new Uint8Array(writeWav([new Float32Array(4 * RATE).fill(level)], RATE, 24));
    const played = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.buffer!.getChannelData()[0]);
    const opened = async () => {
      replies.corrected = render4s(0.25);
      render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
      await untilRead();
      await untilHeld('render-1');
    };

    it('is read at once and played once the page shows it, without a second read', async () => {
      await opened();
      replies.corrected = render4s(-0.5);
      await act(async () => handle.engine!.prepareCorrected('render-2', () => true));
      await act(async () => {});
      expect(replies.asked).toEqual(['render-1', 'render-2']);
      // What a second read would bring.
      replies.corrected = render4s(0.75);
      await act(async () => handle.change({ renderId: 'render-2' }));
      await untilHeld('render-2');
      await act(async () => handle.engine!.playPause());
      expect(played()).toEqual([-0.5]);
      expect(replies.asked).toEqual(['render-1', 'render-2']);
    });

    it('is dropped once it is no longer the lead’s render, and the render shown keeps playing', async () => {
      await opened();
      let current = true;
      replies.corrected = render4s(-0.5);
      await act(async () => {
        handle.engine!.prepareCorrected('render-2', () => current);
        current = false;
      });
      await act(async () => handle.engine!.playPause());
      expect(played()).toEqual([0.25]);
      await act(async () => handle.engine!.pause());
      // Never asked for when it is not the lead's render to begin with.
      handle.engine!.prepareCorrected('render-3', () => false);
      replies.corrected = render4s(0.125);
      await act(async () => handle.change({ renderId: 'render-4' }));
      await untilHeld('render-4');
      await act(async () => handle.engine!.playPause());
      expect(played()).toEqual([0.125]);
      expect(replies.asked).toEqual(['render-1', 'render-2', 'render-4']);
    });
  });
});

describe('the lead’s waveform', () => {
  /** A lead `seconds` long, sung at one level up to `ends` and silent after. */
  const sungTo = (seconds: number, ends: number) => {
    const samples = new Float32Array(seconds * RATE);
    samples.fill(0.25, 0, Math.round(ends * RATE));
    return new Uint8Array(writeWav([samples], RATE, 24));
  };

  // Sung to 9.74 s of 10: each of the 1,200 columns is 1/120 s of the lead, and the last with sound
  // is 1,168 (from 9.733 s). Columns of the audio padded to a 14 s song would each be 14/1200 s and
  // end the sound at column 834, at 9.74 s of a 14 s scale.
  it.each([
    [10, 10],
    [10, 14],
  ])('spans the lead’s own %s s in a song of %s s, whose length it still plays padded to', async (lead, song) => {
    replies.original = sungTo(lead, 9.74);
    render(<Engine initial={{ durationSeconds: song, leadSeconds: lead, voices: [], backing: null }} />);
    await untilRead();
    const columns = handle.engine!.peaks;
    expect(columns).toHaveLength(1200);
    const loud = columns.flatMap((column, index) => (column.max > 0 ? [index] : []));
    expect([loud[0], loud.at(-1), loud.length]).toEqual([0, 1168, 1169]);
    expect(handle.engine!.originalBuffer!.length).toBe(song * RATE);
  });
});

describe('the backing', () => {
  const backingBytes = () => new Uint8Array(6);

  it('is decoded once when the original arrives, though asked again by the render that follows', async () => {
    render(<Engine initial={{ backing: { id: 'b2', bytes: backingBytes() } }} />);
    await untilRead();
    await act(async () => {});
    expect(handle.engine!.ready).toBe(true);
    expect(decoded.filter((length) => length === 6)).toHaveLength(1);
  });

  it('is taken as a session’s open left it decoded, at the engine’s rate, without decoding it again', async () => {
    const bytes = backingBytes();
    const left = new FakeBuffer({ length: 4 * RATE, numberOfChannels: 2 }) as unknown as AudioBuffer;
    leaveDecoded(bytes, left);
    render(<Engine initial={{ backing: { id: 'b3', bytes } }} />);
    await untilRead();
    expect(handle.engine!.ready).toBe(true);
    expect(handle.engine!.backingBuffer).toBe(left);
    expect(decoded.filter((length) => length === 6)).toEqual([]);
  });

  // A header the page's reader refuses as damaged: the webview's decoder would play it as noise.
  it.each(DAMAGED_WAVS)('of a WAV with %s is refused with the back end\'s sentence, never decoded', async (_name, bytes) => {
    render(<Engine initial={{ backing: { id: 'b6', bytes } }} />);
    await untilRead();
    expect(handle.engine!.backingError).toBe(DAMAGED_WAV_HEADER);
    expect(handle.engine!.backingReady).toBe(false);
    expect(decoded).not.toContain(bytes.length);
  });

  it('is shown by the waveform columns of the backing as decoded, and by none once it is gone', async () => {
    render(<Engine initial={{ backing: { id: 'b5', bytes: backingBytes() } }} />);
    await untilRead();
    const buffer = handle.engine!.backingBuffer!;
    expect(handle.engine!.backingPeaks).toEqual(mixedPeaks([buffer.getChannelData(0), buffer.getChannelData(1)]));
    expect(handle.engine!.backingPeaks).toHaveLength(1200);
    await act(async () => handle.change({ backing: null }));
    expect(handle.engine!.backingPeaks).toEqual([]);
  });
});

describe('the audio the engine holds', () => {
  it('lends the original, the latest render and the backing as decoded, and nothing once the recording is closed', async () => {
    const bytes = new Uint8Array(6);
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1', backing: { id: 'b4', bytes } }} />);
    await untilRead();
    await act(async () => {});
    const held = handle.engine!.heldAudio();
    expect(held.original?.assetId).toBe('asset-1');
    expect(held.original?.buffer).toBe(handle.engine!.originalBuffer);
    expect(held.corrected?.renderId).toBe('render-1');
    expect(held.backing?.bytes).toBe(bytes);
    expect(held.backing?.buffer).toBe(handle.engine!.backingBuffer);
    await act(async () => handle.change({ assetId: null }));
    expect(handle.engine!.heldAudio()).toEqual({ original: null, corrected: null, backing: null });
  });
});

describe('work in slices for what is no longer open', () => {
  it('gives a recording closed while its waveform is scanned nothing of it', async () => {
    slicing.holds = () => true;
    render(<Engine />);
    await until(() => slicing.held.length > 0);
    await act(async () => handle.change({ assetId: null }));
    await letGo();
    expect(handle.engine!.originalReady).toBe(false);
    expect(handle.engine!.peaks).toEqual([]);
    expect(handle.engine!.heldAudio()).toEqual({ original: null, corrected: null, backing: null });
  });

  it('keeps the backing asked for last when one replaced before it finishes later, and aligns it at an offset moved meanwhile', async () => {
    render(<Engine initial={{ mix: { ...inputs.mix, offset: 0.5 } }} />);
    await untilRead();
    // The second backing is held in its aligned copy (its frames differ from the whole backing's).
    slicing.holds = (count) => count !== 4 * RATE;
    const second = new Uint8Array(8);
    await act(async () => handle.change({ backing: { id: 'b2', bytes: second } }));
    await until(() => slicing.held.length > 0);
    await act(async () => handle.change({ mix: { ...inputs.mix, offset: 0.25 } }));
    slicing.holds = (count) => count === 4 * RATE;
    const go = slicing.held.splice(0);
    for (const piece of go) piece();
    await untilRead();
    expect(handle.engine!.heldAudio().backing?.bytes).toBe(second);
    // Copied again at the new offset: the frames that land are the song's less a quarter second.
    expect(slicing.counts).toContain(4 * RATE - 0.25 * RATE);

    // A third backing asked for while the second is still held in its peak; the second goes on only after the third is in.
    slicing.holds = () => true;
    await act(async () => handle.change({ backing: { id: 'b2b', bytes: new Uint8Array(9) } }));
    await until(() => slicing.held.length > 0);
    const stale = slicing.held.splice(0);
    slicing.holds = () => false;
    const third = new Uint8Array(10);
    await act(async () => handle.change({ backing: { id: 'b3', bytes: third } }));
    await untilRead();
    const kept = handle.engine!.heldAudio().backing;
    for (const piece of stale) piece();
    await letGo();
    expect(handle.engine!.heldAudio().backing).toEqual(kept);
    expect(kept?.bytes).toBe(third);
  });
});
