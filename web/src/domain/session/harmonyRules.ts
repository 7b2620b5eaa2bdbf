// What a session needs of harmony tracks before the harmony model is at hand: a stored list is
// at most eight tracks, each an object with an id, whose optional chain is a storable chain.
import { isListOf, isObject, isTextOf, optional } from './checks';
import { isStoredChain } from './storedChain';

export const MAX_HARMONIES = 8;

export interface StoredHarmony {
  id: string;
  chain?: unknown;
  [key: string]: unknown;
}

export function isStoredHarmonyList(value: unknown): value is StoredHarmony[] {
  const ids = new Set<string>();
  return isListOf(value, MAX_HARMONIES, (track) => {
    if (!isObject(track) || !isTextOf(track.id, 1, 200) || ids.has(track.id)) return false;
    ids.add(track.id);
    return optional(track, 'chain', isStoredChain);
  });
}
