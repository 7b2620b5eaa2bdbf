// The words the harmony panels show for a voice's state, level, pan and length.
import type { HarmonyTrack } from './model';

type HarmonyStatus = 'waiting' | 'rendering' | 'ready' | 'error';

const NATIVE_STATUS: Record<HarmonyStatus, string> = {
  waiting: 'Waiting',
  rendering: 'Rendering…',
  ready: 'Ready',
  error: 'Not rendered',
};

const IMPORTED_STATUS: Record<HarmonyStatus, string> = {
  waiting: 'Waiting',
  rendering: 'Loading…',
  ready: 'Ready',
  error: 'Not loaded',
};

export function harmonyStatusText(track: HarmonyTrack, status: HarmonyStatus, updating: boolean): string {
  if (updating) return 'Updating…';
  return (track.source === undefined ? NATIVE_STATUS : IMPORTED_STATUS)[status];
}

/** "0 dB", "+3 dB", "−4.5 dB": one decimal unless whole, a true minus sign. */
export function levelDbText(levelDb: number): string {
  if (!Number.isFinite(levelDb)) return '−∞ dB';
  if (levelDb === 0) return '0 dB';
  const size = Math.abs(levelDb);
  const digits = Number.isInteger(size) ? String(size) : size.toFixed(1);
  return `${levelDb > 0 ? '+' : '−'}${digits} dB`;
}

/** "Centre", else the percentage and the side: "35 L". */
export function panText(percent: number): string {
  if (percent === 0) return 'Centre';
  return `${Math.abs(percent)} ${percent < 0 ? 'L' : 'R'}`;
}

/** What an imported file's length means for the voice; nothing for a difference under 0.05 s. */
export function lengthNote(difference: number | null | undefined): string | null {
  if (difference === null || difference === undefined || !(Math.abs(difference) >= 0.05)) return null;
  const size = Math.abs(difference);
  const length = `${size.toFixed(size < 10 ? 2 : 1)} s`;
  return difference > 0
    ? `The file is ${length} longer than the recording; the extra end is left out.`
    : `The file is ${length} shorter than the recording; the voice is silent after it ends.`;
}
