// Whether the song differs from the session file, for what shows it.
import { selectSessionFile, useSelector } from '../store';
import type { Persistence } from './persistence';

/** Worked out again whenever the song or the session file changes. */
export function useSessionDirty(persistence: Pick<Persistence, 'dirty'>): boolean {
  useSelector((state) => state.song);
  useSelector(selectSessionFile);
  return persistence.dirty();
}
