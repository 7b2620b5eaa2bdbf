// A value handed on only once a hold has let it through.

/**
 * Gives `value` once `hold` has been off at some call since the value last changed, else null. A
 * value handed on is never taken back by a later hold, so work started on it is not started again.
 */
export function releaser<T>(): (value: T | null, hold: boolean) => T | null {
  let released: T | null = null;
  return (value, hold) => {
    if (!hold) released = value;
    return released === value ? value : null;
  };
}
