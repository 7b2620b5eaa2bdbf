// Waveform pictures of sample arrays: min/max columns for lanes and strips, and a buffer's peak.
export {
  DEFAULT_COLUMNS,
  MAX_COLUMNS,
  mixedPeaks,
  peakOf as bufferPeak,
  waveformPeaks,
  type PeakColumn,
} from '../domain/audio/peaks';
