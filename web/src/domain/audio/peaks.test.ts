import { describe, expect, it } from 'vitest';
import type { FrameSlicer } from './frameSlicer';
import {
  emptyBlockPeaks,
  foldBlockPeaks,
  mixedPeaks,
  mixedPeaksSliced,
  PEAK_BLOCK_FRAMES,
  peakOf,
  peakOfBlocks,
  peakOfSliced,
  rescanBlockPeaks,
  waveformPeaks,
  waveformPeaksSliced,
} from './peaks';
import { inSlices, PIECE_FRAMES } from '../../shell/slices';

/** Cuts [0, count) into pieces of `size` frames, and counts them. */
function piecesOf(size: number): FrameSlicer & { pieces: number } {
  const slicer = Object.assign(
    async (count: number, work: (from: number, to: number) => void) => {
      for (let from = 0; from < count; from += size) {
        slicer.pieces += 1;
        work(from, Math.min(count, from + size));
      }
    },
    { pieces: 0 },
  );
  return slicer;
}

/** A channel with every kind of sample the columns treat apart: both signs, NaN, infinities. */
function channel(length: number, seed: number): Float32Array {
  const samples = new Float32Array(length);
  for (let k = 0; k < length; k += 1) samples[k] = Math.sin(k * 0.37 + seed) * ((k * 7 + seed) % 11) / 10;
  if (length > 5) samples[3] = Number.NaN;
  if (length > 9) samples[length - 2] = Number.POSITIVE_INFINITY;
  if (length > 13) samples[Math.floor(length / 2)] = -1.5;
  return samples;
}

describe('waveform columns and peaks made in pieces', () => {
  it.each([
    // [frames, columns, piece size]
    [1, 1200, 7],
    [100, 1200, 7],
    [1000, 3, 7],
    [1000, 7, 1],
    [4801, 1200, 97],
    [10_000, 2400, 3],
    [20_000, 0, 64],
    [3 * PIECE_FRAMES + 17, 1200, PIECE_FRAMES],
  ])('equal those made in one go over %i frames in %i columns, %i frames a piece', async (frames, columns, size) => {
    const channels = [channel(frames, 1), channel(frames, 2)];
    const slicer = piecesOf(size);
    expect(await waveformPeaksSliced(channels[0]!, slicer, columns)).toEqual(waveformPeaks(channels[0]!, columns));
    expect(await mixedPeaksSliced(channels, slicer, columns)).toEqual(mixedPeaks(channels, columns));
    expect(await peakOfSliced(channels, slicer)).toBe(peakOf(channels));
    expect(slicer.pieces).toBeGreaterThanOrEqual(frames > size ? 6 : 4);
  });

  it('are the same cut by the page’s own slices, and empty for no samples', async () => {
    const channels = [channel(2 * PIECE_FRAMES + 3, 3)];
    expect(await mixedPeaksSliced(channels, inSlices)).toEqual(mixedPeaks(channels));
    expect(await peakOfSliced(channels, inSlices)).toBe(peakOf(channels));
    expect(await mixedPeaksSliced([new Float32Array(0)], inSlices)).toEqual([]);
    expect(await peakOfSliced([], inSlices)).toBe(0);
  });
});

describe('block peaks', () => {
  const B = PEAK_BLOCK_FRAMES;
  const frames = 3 * B + 50;
  const channels = [
    new Float32Array(Array.from({ length: frames }, (_, i) => Math.sin(i / 7) * (i < B ? 0.9 : 0.3))),
    new Float32Array(Array.from({ length: frames }, (_, i) => (i === 2 * B + 1 ? -0.6 : 0.1))),
  ];
  const blocksOf = (samples: Float32Array[]) => {
    const blocks = emptyBlockPeaks(frames);
    for (let b = 0; b < blocks.length; b += 1) blocks[b] = peakOf(samples.map((channel) => channel.subarray(b * B, (b + 1) * B)));
    return blocks;
  };

  it.each([
    ['one piece', [frames]],
    ['pieces cut inside blocks', [5, B - 1, 2, B + 300, frames]],
    ['one frame at a time at a block edge, then the rest', [B - 1, B, B + 1, frames]],
  ])('folded from %s: each block its largest absolute sample, their largest the buffer’s peak', (_name, cuts) => {
    const blocks = emptyBlockPeaks(frames);
    let from = 0;
    for (const to of cuts) {
      foldBlockPeaks(blocks, channels.map((channel) => channel.slice(from, to)), from);
      from = to;
    }
    expect(blocks.length).toBe(4);
    expect([...blocks]).toEqual([...blocksOf(channels)]);
    expect(peakOfBlocks(blocks)).toBe(peakOf(channels));
  });

  it('scans again only the blocks a change meets, the peak falling with it', () => {
    const changed = channels.map((channel) => channel.slice());
    changed[0]!.fill(0.05, 0, B + 10);
    changed[1]!.fill(0.05, 0, B + 10);
    const blocks = blocksOf(channels);
    blocks[3] = 0.7; // not met by the change: kept as given
    rescanBlockPeaks(blocks, changed, 3, B + 10);
    const expected = blocksOf(changed);
    expect([...blocks.subarray(0, 3)]).toEqual([...expected.subarray(0, 3)]);
    expect(blocks[3]).toBeCloseTo(0.7);
    expect(peakOfBlocks(blocks)).toBeCloseTo(0.7);
    rescanBlockPeaks(blocks, changed, 3 * B, frames);
    expect([...blocks]).toEqual([...expected]);
    expect(peakOfBlocks(blocks)).toBe(peakOf(changed));
  });
});
