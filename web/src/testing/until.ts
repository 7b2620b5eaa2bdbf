// Waits for a state a test needs, however late a loaded machine runs the page's timers: the
// limit only stops a wait for a state that never comes, so it is minutes, not vi.waitFor's second.
import { vi } from 'vitest';

export const NEVER_MS = 5 * 60_000;

export function until<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: NEVER_MS, interval: 20 });
}
