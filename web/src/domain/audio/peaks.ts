// Waveform pictures of sample arrays: the lowest and highest sample of each column.
import type { FrameSlicer } from './frameSlicer';

export interface PeakColumn {
  min: number;
  max: number;
}

const DEFAULT_COLUMNS = 1200;
const MAX_COLUMNS = 2400;

/** How many columns `columns` asks for over `count` samples: 1 to 2400, never more than the samples. */
function columnCount(count: number, columns: number): number {
  const whole = Number.isFinite(columns) ? Math.trunc(columns) : 0;
  return Math.min(count, Math.max(1, Math.min(MAX_COLUMNS, whole === 0 ? 1 : whole)));
}

/** Columns of one channel being scanned: the finished ones, and the running one's extremes. */
interface ColumnScan {
  samples: ArrayLike<number>;
  count: number;
  n: number;
  peaks: PeakColumn[];
  column: number;
  min: number;
  max: number;
}

function startScan(samples: ArrayLike<number>, columns: number): ColumnScan {
  const count = samples.length;
  const n = count === 0 ? 0 : columnCount(count, columns);
  return { samples, count, n, peaks: new Array<PeakColumn>(n), column: 0, min: 0, max: 0 };
}

/**
 * Scans samples [from, to), the next range after the last one scanned: a column cut by the
 * range's end is finished by the next range. Min and max do not depend on how the samples are
 * cut, so any cut gives the columns of one pass.
 */
function scanColumns(scan: ColumnScan, from: number, to: number): void {
  const { samples, count, n } = scan;
  while (scan.column < n) {
    const end = Math.floor(((scan.column + 1) * count) / n);
    const stop = Math.min(end, to);
    let { min, max } = scan;
    for (let i = Math.max(from, Math.floor((scan.column * count) / n)); i < stop; i += 1) {
      const value = samples[i]!;
      if (!Number.isFinite(value)) continue;
      if (value < min) min = value;
      if (value > max) max = value;
    }
    if (end > to) {
      scan.min = min;
      scan.max = max;
      return;
    }
    scan.peaks[scan.column] = { min, max };
    scan.column += 1;
    scan.min = 0;
    scan.max = 0;
  }
}

/** Min/max columns of one channel; both start at 0, non-finite samples count as 0. */
export function waveformPeaks(samples: ArrayLike<number>, columns: number = DEFAULT_COLUMNS): PeakColumn[] {
  const scan = startScan(samples, columns);
  scanColumns(scan, 0, scan.count);
  return scan.peaks;
}

/** `waveformPeaks`, scanned in the pieces `slices` cuts. */
export async function waveformPeaksSliced(samples: ArrayLike<number>, slices: FrameSlicer, columns: number = DEFAULT_COLUMNS): Promise<PeakColumn[]> {
  const scan = startScan(samples, columns);
  await slices(scan.count, (from, to) => scanColumns(scan, from, to));
  return scan.peaks;
}

/** The columns of several channels laid over each other. */
export function mixedPeaks(channels: readonly ArrayLike<number>[], columns: number = DEFAULT_COLUMNS): PeakColumn[] {
  return overlay(channels.map((channel) => waveformPeaks(channel, columns)));
}

/** `mixedPeaks`, each channel scanned in the pieces `slices` cuts. */
export async function mixedPeaksSliced(channels: readonly ArrayLike<number>[], slices: FrameSlicer, columns: number = DEFAULT_COLUMNS): Promise<PeakColumn[]> {
  const each: PeakColumn[][] = [];
  for (const channel of channels) each.push(await waveformPeaksSliced(channel, slices, columns));
  return overlay(each);
}

function overlay(each: readonly PeakColumn[][]): PeakColumn[] {
  const length = Math.max(0, ...each.map((peaks) => peaks.length));
  const mixed: PeakColumn[] = [];
  for (let r = 0; r < length; r += 1) {
    let min = 0;
    let max = 0;
    for (const peaks of each) {
      const column = peaks[r];
      if (column === undefined) continue;
      if (column.min < min) min = column.min;
      if (column.max > max) max = column.max;
    }
    mixed.push({ min, max });
  }
  return mixed;
}

/** The largest absolute sample over every channel. */
export function peakOf(channels: readonly Float32Array[]): number {
  let peak = 0;
  for (const channel of channels) peak = largestIn(channel, 0, channel.length, peak);
  return peak;
}

/** `peakOf`, each channel scanned in the pieces `slices` cuts. */
export async function peakOfSliced(channels: readonly Float32Array[], slices: FrameSlicer): Promise<number> {
  let peak = 0;
  for (const channel of channels) await slices(channel.length, (from, to) => (peak = largestIn(channel, from, to, peak)));
  return peak;
}

function largestIn(channel: Float32Array, from: number, to: number, start: number): number {
  let peak = start;
  for (let i = from; i < to; i += 1) {
    const value = Math.abs(channel[i]!);
    if (value > peak) peak = value;
  }
  return peak;
}

/**
 * Frames one entry of a list of block peaks covers: the largest absolute sample over every
 * channel, block by block, so that the peak of a buffer whose frames changed in a few places is
 * found from the blocks that changed and the others' kept peaks.
 */
export const PEAK_BLOCK_FRAMES = 4096;

/** How many block peaks `frames` frames have. */
export function blockCount(frames: number): number {
  return Math.ceil(Math.max(0, frames) / PEAK_BLOCK_FRAMES);
}

/** Block peaks of `frames` frames, all still 0. */
export function emptyBlockPeaks(frames: number): Float32Array<ArrayBuffer> {
  return new Float32Array(blockCount(frames));
}

/**
 * Takes the samples of `channels` (the same number of frames each, the first of them frame `at`
 * of the whole) into the block peaks: each block keeps the larger of its peak and theirs.
 */
export function foldBlockPeaks(blocks: Float32Array, channels: readonly Float32Array[], at: number): void {
  for (const channel of channels) {
    for (let from = 0; from < channel.length; ) {
      const block = Math.floor((at + from) / PEAK_BLOCK_FRAMES);
      if (block >= blocks.length) break;
      const to = Math.min(channel.length, (block + 1) * PEAK_BLOCK_FRAMES - at);
      blocks[block] = largestIn(channel, from, to, blocks[block]!);
      from = to;
    }
  }
}

/** Scans again the whole blocks that frames [from, to) of the buffer's `channels` meet. */
export function rescanBlockPeaks(blocks: Float32Array, channels: readonly Float32Array[], from: number, to: number): void {
  const first = Math.floor(Math.max(0, from) / PEAK_BLOCK_FRAMES);
  const last = Math.min(blocks.length, Math.ceil(to / PEAK_BLOCK_FRAMES));
  if (first >= last) return;
  blocks.fill(0, first, last);
  const start = first * PEAK_BLOCK_FRAMES;
  const end = Math.min(last * PEAK_BLOCK_FRAMES, channels[0]?.length ?? 0);
  foldBlockPeaks(blocks, channels.map((channel) => channel.subarray(start, end)), start);
}

/** The largest absolute sample of the buffer whose block peaks these are. */
export function peakOfBlocks(blocks: Float32Array): number {
  let peak = 0;
  for (let b = 0; b < blocks.length; b += 1) if (blocks[b]! > peak) peak = blocks[b]!;
  return peak;
}
