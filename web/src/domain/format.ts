// Texts every part of the page writes the same way: note names, cents, clocks, durations, rates,
// gains and levels. Rounding is to the nearest integer with halves upward, as Math.round does.

const PITCH_CLASS_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'] as const;
const BLACK_KEYS = new Set([1, 3, 6, 8, 10]);
const MINUS = '\u2212';

function pitchClass(midi: number): number {
  return ((Math.round(midi) % 12) + 12) % 12;
}

/** 60 → "C4", 61 → "C#4", 59.6 → "C4". */
export function noteName(midi: number): string {
  const rounded = Math.round(midi);
  return `${PITCH_CLASS_NAMES[pitchClass(rounded)]}${Math.floor(rounded / 12) - 1}`;
}

export function isBlackKey(midi: number): boolean {
  return BLACK_KEYS.has(pitchClass(midi));
}

/** The distance from the nearest whole note, in whole cents from −50 to 50. */
export function centsOff(midi: number): number {
  return Math.round((midi - Math.round(midi)) * 100);
}

/** "±0¢", "+7¢", "−7¢" (with the minus sign U+2212). */
export function formatCents(cents: number): string {
  if (cents === 0) return '±0¢';
  return `${cents > 0 ? '+' : MINUS}${Math.abs(cents)}¢`;
}

/** "01:16.800", or "01:16" without milliseconds; no time reads "--:--.---" or "--:--". */
export function formatClock(seconds: number | null | undefined, { millis = true }: { millis?: boolean } = {}): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return millis ? '--:--.---' : '--:--';
  // Whole milliseconds first, so 59.9996 s reads 01:00.000 and never 00:60.000.
  const total = Math.round(Math.max(0, seconds) * 1000);
  const minutes = Math.floor(total / 60_000);
  const secs = Math.floor((total % 60_000) / 1000);
  const clock = `${String(minutes).padStart(2, '0')}:${String(secs).padStart(2, '0')}`;
  return millis ? `${clock}.${String(total % 1000).padStart(3, '0')}` : clock;
}

/** "5.0s", "1m 5.0s". */
export function formatDuration(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = (seconds - minutes * 60).toFixed(1);
  return minutes > 0 ? `${minutes}m ${rest}s` : `${rest}s`;
}

/** "48 kHz", "44.1 kHz". */
export function formatRate(hertz: number): string {
  const khz = hertz / 1000;
  return `${Number.isInteger(khz) ? String(khz) : khz.toFixed(1)} kHz`;
}

export function formatChannels(channels: number): string {
  if (channels === 1) return 'Mono';
  if (channels === 2) return 'Stereo';
  return `${channels} ch`;
}

export function formatPercent(fraction: number): string {
  return `${Math.round(fraction * 100)}%`;
}

export function midiFromHz(hertz: number): number {
  return 69 + 12 * Math.log2(hertz / 440);
}

/** "+1.5 dB", "-3.0 dB", "0.0 dB": a note's gain, to a tenth of a decibel. */
export function formatGainDb(gainDb: number): string {
  // Rounded first, so a gain just below zero never reads "-0.0 dB".
  const tenths = Math.round(gainDb * 10) / 10 || 0;
  return `${tenths > 0 ? '+' : ''}${tenths.toFixed(1)} dB`;
}

/** "Silence" for a silent note, else "-18.2 dBFS". */
export function formatLevel(dbfs: number | null): string {
  return dbfs === null ? 'Silence' : `${dbfs.toFixed(1)} dBFS`;
}
