/** `value` with `patch` laid over it; the same object when the patch changes nothing. */
export function patched<T extends object>(value: T, patch: Partial<T>): T {
  const keys = Object.keys(patch) as (keyof T)[];
  return keys.every((key) => value[key] === patch[key]) ? value : { ...value, ...patch };
}
