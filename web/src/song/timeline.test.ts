import { afterEach, describe, expect, it, vi } from 'vitest';
import { inSlices, PIECE_FRAMES } from '../shell/slices';
import { alignBacking, alignBackingSliced, alignChannels, placeOnTimeline, placeSliced, timelineFrames } from './timeline';

const ramp = (frames: number) => Float32Array.from({ length: frames }, (_, i) => i + 1);

describe('placing on the timeline', () => {
  it.each([
    ['later by 2 frames', 1, 0.2, [0, 0, 1, 2, 3, 4, 5, 6, 7, 8]],
    ['earlier by 3 frames', 1, -0.3, [4, 5, 6, 7, 8, 9, 10, 0, 0, 0]],
    ['a fraction of a frame up', 0.95, 0.05, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['past its end', 1, 1.5, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['before its start', 1, -2, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
  ])('%s', (_name, seconds, offset, frames) => {
    expect(Array.from(placeOnTimeline([ramp(10)], 10, seconds, offset)[0]!)).toEqual(frames);
  });

  it.each([
    ['later, longer than a piece', PIECE_FRAMES * 2 + 5, 1_000, 0.25],
    ['earlier, cut at the end', PIECE_FRAMES + 9, 900, -0.5],
    ['past its end', 30, 1, 1.5],
    ['before its start', 30, 1, -2],
  ])('lays it %s the same in slices of the page time', async (_name, frames, rate, offset) => {
    const input = Float32Array.from({ length: frames }, (_, i) => Math.sin(i / 3));
    const seconds = frames / rate;
    const placed = await placeSliced([input, input], timelineFrames(rate, seconds), Math.round(offset * rate));
    expect(placed).toEqual(placeOnTimeline([input, input], rate, seconds, offset));
    const aligned = await placeSliced([input], frames - 3, Math.round(offset * rate));
    expect(aligned).toEqual(alignChannels([input], rate, frames - 3, offset));
  });

  it('gives no frames for a length of zero or less', () => {
    expect(placeOnTimeline([ramp(4)], 10, -1, 0)[0]!.length).toBe(0);
  });

  it('aligns every channel to the reference length', () => {
    const aligned = alignChannels([ramp(4), ramp(4)], 10, 6, 0.1);
    expect(aligned.map((c) => Array.from(c))).toEqual([[0, 1, 2, 3, 4, 0], [0, 1, 2, 3, 4, 0]]);
  });
});

describe('the aligned backing', () => {
  afterEach(() => vi.unstubAllGlobals());

  /** Enough of an audio buffer: its channels, length and rate. */
  class Buffer {
    readonly channels: Float32Array[];
    readonly numberOfChannels: number;
    readonly length: number;
    readonly sampleRate: number;
    constructor(options: { numberOfChannels: number; length: number; sampleRate: number }, channels?: Float32Array[]) {
      this.numberOfChannels = options.numberOfChannels;
      this.length = options.length;
      this.sampleRate = options.sampleRate;
      this.channels = channels ?? Array.from({ length: options.numberOfChannels }, () => new Float32Array(options.length));
    }
    getChannelData(channel: number) {
      return this.channels[channel]!;
    }
    copyToChannel(source: Float32Array, channel: number) {
      this.channels[channel]!.set(source);
    }
  }
  const buffer = (samples: Float32Array[], rate = 10) =>
    new Buffer({ numberOfChannels: samples.length, length: samples[0]!.length, sampleRate: rate }, samples) as unknown as AudioBuffer;

  it.each([
    ['in place: the backing itself', 0.04, 4, 10, true, [1, 2, 3, 4]],
    ['shifted by a frame: a copy', 0.1, 4, 10, false, [0, 1, 2, 3]],
    ['shorter than the reference: a copy', 0, 5, 10, false, [1, 2, 3, 4, 0]],
  ])('%s', (_name, offset, referenceFrames, rate, same, expected) => {
    vi.stubGlobal('AudioBuffer', Buffer);
    const backing = buffer([ramp(4), ramp(4)], rate);
    const aligned = alignBacking(backing, buffer([new Float32Array(referenceFrames)], rate), offset);
    expect(aligned === backing).toBe(same);
    expect(aligned.numberOfChannels).toBe(2);
    expect(Array.from(aligned.getChannelData(1))).toEqual(expected);
  });

  const long = (length: number, seed: number) => Float32Array.from({ length }, (_, k) => ((k * 31 + seed) % 97) / 97 - 0.5);
  it.each([
    ['later, over several pieces', 1.5, 2 * PIECE_FRAMES + 5, 3 * PIECE_FRAMES],
    ['earlier, over several pieces', -2.25, 3 * PIECE_FRAMES, 2 * PIECE_FRAMES + 11],
    ['in place but shorter', 0, PIECE_FRAMES + 1, 2 * PIECE_FRAMES],
    ['past the reference’s end', 4 * PIECE_FRAMES, PIECE_FRAMES, 2 * PIECE_FRAMES],
    ['before its start', -4 * PIECE_FRAMES, PIECE_FRAMES, 2 * PIECE_FRAMES],
    ['in place: the backing itself', 0, 2 * PIECE_FRAMES, 2 * PIECE_FRAMES],
  ])('copied in slices, %s, gives the frames of the one-go copy', async (_name, offsetFrames, backingFrames, referenceFrames) => {
    vi.stubGlobal('AudioBuffer', Buffer);
    const rate = 1000;
    const backing = buffer([long(backingFrames, 1), long(backingFrames, 2)], rate);
    const reference = buffer([new Float32Array(referenceFrames)], rate);
    const oneGo = alignBacking(backing, reference, offsetFrames / rate);
    const sliced = await alignBackingSliced(backing, reference, offsetFrames / rate, inSlices);
    expect(sliced === backing).toBe(oneGo === backing);
    expect(sliced.length).toBe(oneGo.length);
    for (const side of [0, 1]) expect(sliced.getChannelData(side)).toEqual(oneGo.getChannelData(side));
  });
});
