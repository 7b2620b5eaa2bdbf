// The page's one clock format: MM:SS.mmm, minutes growing past two digits when needed.

export const NO_TIME = '--:--.---';

export function formatTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return NO_TIME;
  // Whole milliseconds first, so 59.9996 s reads 01:00.000 and never 00:60.000.
  const millis = Math.round(Math.max(0, seconds) * 1000);
  const minutes = Math.floor(millis / 60_000);
  const secs = Math.floor((millis % 60_000) / 1000);
  const ms = millis % 1000;
  return `${String(minutes).padStart(2, '0')}:${String(secs).padStart(2, '0')}.${String(ms).padStart(3, '0')}`;
}
