// A value handed on only once a hold has let it through.
import { useRef } from 'react';

/**
 * `value` once `hold` has been off at some render since the value last changed, else null. A
 * value handed on is never taken back by a later hold, so work started on it is not started again.
 */
export function useReleased<T>(value: T | null, hold: boolean): T | null {
  const released = useRef<T | null>(null);
  if (!hold) released.current = value;
  return released.current === value ? value : null;
}
