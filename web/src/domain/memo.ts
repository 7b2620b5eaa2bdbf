/**
 * A value made again only when one of the parts it is made from changes (compared by identity;
 * always the same number of parts): a reader that runs on every change of a store gets the same
 * object back meanwhile.
 */
export function memoOn<T>(): (parts: readonly unknown[], make: () => T) => T {
  let last: readonly unknown[] | null = null;
  let value: T;
  return (parts, make) => {
    if (last === null || parts.some((part, index) => part !== last![index])) {
      value = make();
      last = parts;
    }
    return value;
  };
}
