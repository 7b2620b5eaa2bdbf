// The page's one exclusive-work guard. A workflow that must not overlap another runs through
// runExclusive: it is declined while anything else holds the page, holds the `work` slice while it
// runs, and lets go on every path, a thrown error included.
import type { StudioAction, StudioState } from '../domain/studio';
import { initialStudioState, studioReducer } from '../domain/studio';
import type { Work, WorkKind } from '../domain/work';
import { createStore, type Store } from './store';

export interface WorkGuard {
  /** Whether anything holds the page now. */
  busy(): boolean;
  /** What holds the page now. */
  held(): Work | null;
  /**
   * Runs `run` holding the page for `kind` of `owner`; when the page is already held it does not
   * run and `declined` comes back.
   */
  runExclusive<T>(kind: WorkKind, owner: string, run: () => Promise<T>, declined: T): Promise<T>;
}

export function createWorkGuard(
  store: Pick<Store<StudioState, StudioAction>, 'getState' | 'dispatch'> = createStore(studioReducer, initialStudioState),
): WorkGuard {
  return {
    busy: () => store.getState().work !== null,
    held: () => store.getState().work,
    async runExclusive(kind, owner, run, declined) {
      if (store.getState().work !== null) return declined;
      const work: Work = { kind, owner };
      store.dispatch({ type: 'work/started', work });
      try {
        return await run();
      } finally {
        store.dispatch({ type: 'work/finished', work });
      }
    },
  };
}
