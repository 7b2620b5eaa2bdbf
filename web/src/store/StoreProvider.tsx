import { createContext, useContext, useState, useSyncExternalStore, type ReactNode } from 'react';
import { initialStudioState, studioReducer, type StudioAction, type StudioState } from '../domain/studio';
import { isDesktopShell } from '../shell';
import { createStore, type Store } from './store';

export type StudioStore = Store<StudioState, StudioAction>;
export type Dispatch = StudioStore['dispatch'];

/** The page's store; without a given state it starts empty, knowing whether the desktop shell is there. */
export function createStudioStore(
  initial: StudioState = { ...initialStudioState, live: { ...initialStudioState.live, inShell: isDesktopShell() } },
): StudioStore {
  return createStore(studioReducer, initial);
}

const StoreContext = createContext<StudioStore | null>(null);

/** Holds one store for the page; a test may hand in its own. */
export function StoreProvider({ store, children }: { store?: StudioStore; children: ReactNode }) {
  const [own] = useState(() => store ?? createStudioStore());
  return <StoreContext.Provider value={own}>{children}</StoreContext.Provider>;
}

/** The page's store itself, for the guard and effects that read it between renders. */
export function useStore(): StudioStore {
  const store = useContext(StoreContext);
  if (store === null) throw new Error('useSelector and useDispatch need a StoreProvider above them.');
  return store;
}

/**
 * A part of the state; the component re-renders when that part changes. The selector must return
 * a value already in the state (or a primitive): a new object on every call never settles.
 */
export function useSelector<T>(selector: (state: StudioState) => T): T {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}
