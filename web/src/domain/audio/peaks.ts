// Waveform pictures of sample arrays: the lowest and highest sample of each column.

export interface PeakColumn {
  min: number;
  max: number;
}

const DEFAULT_COLUMNS = 1200;
const MAX_COLUMNS = 2400;

/** Min/max columns of one channel; both start at 0, non-finite samples count as 0. */
export function waveformPeaks(samples: ArrayLike<number>, columns: number = DEFAULT_COLUMNS): PeakColumn[] {
  const count = samples.length;
  if (count === 0) return [];
  const whole = Number.isFinite(columns) ? Math.trunc(columns) : 0;
  const n = Math.min(count, Math.max(1, Math.min(MAX_COLUMNS, whole === 0 ? 1 : whole)));
  const peaks: PeakColumn[] = new Array(n);
  for (let r = 0; r < n; r += 1) {
    const from = Math.floor((r * count) / n);
    const to = Math.floor(((r + 1) * count) / n);
    let min = 0;
    let max = 0;
    for (let i = from; i < to; i += 1) {
      const value = samples[i]!;
      if (!Number.isFinite(value)) continue;
      if (value < min) min = value;
      if (value > max) max = value;
    }
    peaks[r] = { min, max };
  }
  return peaks;
}

/** The columns of several channels laid over each other. */
export function mixedPeaks(channels: readonly ArrayLike<number>[], columns: number = DEFAULT_COLUMNS): PeakColumn[] {
  const each = channels.map((channel) => waveformPeaks(channel, columns));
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
  for (const channel of channels) {
    for (let i = 0; i < channel.length; i += 1) {
      const value = Math.abs(channel[i]!);
      if (value > peak) peak = value;
    }
  }
  return peak;
}
