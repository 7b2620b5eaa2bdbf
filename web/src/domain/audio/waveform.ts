// Waveform pictures of sample arrays: min/max columns for lanes and strips, and a buffer's peak.
import { DEFAULT_COLUMNS, peakOf, waveformPeaks, type PeakColumn } from './peaks';

export { DEFAULT_COLUMNS, MAX_COLUMNS, waveformPeaks, type PeakColumn } from './peaks';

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
export const bufferPeak = peakOf;
