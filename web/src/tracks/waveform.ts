// Waveform pictures of sample arrays: min/max columns for lanes and strips, and a buffer's peak.
import { peakOf } from '../domain/audio/peaks';

export { DEFAULT_COLUMNS, MAX_COLUMNS, mixedPeaks, waveformPeaks, type PeakColumn } from '../domain/audio/peaks';

/** The largest absolute sample over every channel. */
export const bufferPeak = peakOf;
