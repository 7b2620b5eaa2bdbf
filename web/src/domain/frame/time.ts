// The page's one clock format: MM:SS.mmm, minutes growing past two digits when needed.
import { formatClock } from '../format';

export function formatTime(seconds: number | null | undefined): string {
  return formatClock(seconds);
}
