// What the preview accepts and how it draws: the limits, the media types and the waveform columns.
import { waveformPeaks } from '../domain/audio/peaks';

const PREVIEW_LIMITS = { seconds: 600, channels: 2, samples: 60_000_000 } as const;
export const TOO_LONG = 'Preview supports songs up to 10 minutes long.';
export const BAD_CHANNELS = 'Preview supports mono or stereo audio.';
export const TOO_LARGE = 'This recording is too large to preview. Try a shorter copy.';
export const NOT_IN_TIME = 'The audio could not be opened in time. Try another file.';
export const NOT_PREVIEWABLE = 'This audio format could not be previewed on this device. Try a WAV, MP3 or M4A copy.';
export const NOT_DECODED = 'The waveform could not be decoded on this device. Try a WAV, MP3 or M4A copy.';
export const PLAYBACK_STOPPED = 'Preview playback stopped. Try choosing the file again.';
export const PLAYBACK_REFUSED = 'Playback could not start. Check your audio output and try another preview.';

const MEDIA_TYPES: Record<string, string> = {
  wav: 'audio/wav', mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac', flac: 'audio/flac',
  ogg: 'audio/ogg', opus: 'audio/ogg', aif: 'audio/aiff', aiff: 'audio/aiff',
};

/** The media type of the path's extension (after the last dot, lower-cased), or ''. */
export function mediaTypeOf(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : (MEDIA_TYPES[path.slice(dot + 1).toLowerCase()] ?? '');
}

/** The first limit the audio breaks, or null. */
export function previewProblem(seconds: number, channels?: number, samples?: number): string | null {
  if (!Number.isFinite(seconds) || !(seconds > 0) || seconds > PREVIEW_LIMITS.seconds) return TOO_LONG;
  if (channels !== undefined && (channels < 1 || channels > PREVIEW_LIMITS.channels)) return BAD_CHANNELS;
  if (samples !== undefined && samples > PREVIEW_LIMITS.samples) return TOO_LARGE;
  return null;
}

/**
 * A preview's clock, "m:ss", to the nearest second as the page rounds (a 3.9 s file reads 0:04):
 * the length never reads short of the file, and a position no later than it never reads past it.
 */
export function previewClock(seconds: number): string {
  const whole = Math.round(Math.max(0, seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export interface Column {
  min: number;
  max: number;
}

/** Up to 1200 columns of {min, max}, both starting at 0; a non-finite sample counts as 0. */
export function waveformColumns(samples: Float32Array, count = 1200): Column[] {
  return waveformPeaks(samples, count);
}

/** 0.9 over the largest column magnitude, at most 16; 1 for silence. */
export function drawingScale(channels: readonly Column[][]): number {
  let largest = 0;
  for (const columns of channels) for (const column of columns) largest = Math.max(largest, -column.min, column.max);
  return largest === 0 ? 1 : Math.min(16, 0.9 / largest);
}

export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}
