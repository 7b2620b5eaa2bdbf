// Event handlers that keep their identity across renders, so an object holding them can be kept
// while the handlers themselves are made again on every render.
import { useMemo, useRef } from 'react';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Handler = (...args: any[]) => unknown;

/**
 * Stand-ins for `handlers` that call the handler given at the latest render. The object is new only
 * when a handler comes or goes, since whether one is offered changes what a control allows. Only
 * for handlers called on events, never for functions that draw: a drawn part must change with them.
 */
export function useSteadyHandlers<T extends { [key: string]: Handler | undefined }>(handlers: T): T {
  const latest = useRef(handlers);
  latest.current = handlers;
  // No function made here may refer to `handlers`: the stand-ins would share the scope that holds
  // it and keep the first render's handlers alive, and with them all that render saw (a song's
  // audio among it), for as long as they live.
  const keys: string[] = [];
  for (const key of Object.keys(handlers)) if (handlers[key] !== undefined) keys.push(key);
  const offered = keys.sort().join(' ');
  return useMemo(() => {
    const steady: { [key: string]: Handler } = {};
    for (const key of offered === '' ? [] : offered.split(' ')) {
      steady[key] = (...args: unknown[]) => latest.current[key]?.(...args);
    }
    return steady as T;
  }, [offered]);
}

function sameFields(a: object, b: object): boolean {
  const left = a as { [key: string]: unknown };
  const right = b as { [key: string]: unknown };
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && Object.is(left[key], right[key]));
}

/** `value`, or the object given at an earlier render while every field of it is the same. */
export function useKept<T extends object>(value: T): T {
  const kept = useRef(value);
  if (kept.current !== value && !sameFields(kept.current, value)) kept.current = value;
  return kept.current;
}
