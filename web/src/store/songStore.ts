// The song's parts as the studio reads and changes them: a selector per part, and setters that
// change one part through the reducer. A setter given a function reads the part as it is now in
// the store, so steps that run after an await never write back a value they read before it.
import { useMemo, useState } from 'react';
import { leadVocal, singerVocals, type StudioView } from '../domain/song/state';
import { retainedAudio, sessionView, type LiveMixSettings, type PianoView, type SessionAction, type SessionState, type SessionView } from '../domain/session';
import type { StudioState } from '../domain/studio';
import { useSelector, useStore, type StudioStore } from './StoreProvider';
import { fileWork, working } from './selectors';

export const selectLead = (state: StudioState): SessionState => leadVocal(state.song);
export const selectSingers = (state: StudioState) => singerVocals(state.song);
export const selectMix = (state: StudioState): LiveMixSettings => state.song.mix;
export const selectBacking = (state: StudioState) => state.song.backing;
export const selectRollGeneration = (state: StudioState): number => state.song.rollGeneration;
export const selectHarmonyImport = (state: StudioState) => state.song.harmonyImport;
export const selectStudioView = (state: StudioState): StudioView => state.song.view;
export const selectWorkspace = (state: StudioState) => state.song.view.workspace;
export const selectChainRequest = (state: StudioState): string => state.song.view.chainRequest;
export const selectAboutOpen = (state: StudioState): boolean => state.song.view.aboutOpen;
export const selectLeadRecording = (state: StudioState) => retainedAudio(leadVocal(state.song));

export const selectLoop = (state: StudioState) => leadVocal(state.song).review.loop;
export const selectCapabilities = (state: StudioState) => leadVocal(state.song).capabilities;
export const selectFileWork = (state: StudioState): boolean => fileWork(state);
export const selectWorking = (state: StudioState): boolean => working(state);
export const selectAutosaving = (state: StudioState): boolean => state.work?.kind === 'autosave';

/** The lead's view (what is enabled, the render and export states), made again only when the lead changes. */
export function useLeadView(): SessionView {
  const lead = useSelector(selectLead);
  return useMemo(() => sessionView(lead), [lead]);
}

/** The studio's setters for the mix and each part of its view, made once for the page's store. */
export function useSongSetters() {
  const store = useStore();
  const view = useViewSetters(store);
  const [setMix] = useState(() => mixSetter(store));
  return { ...view, setMix };
}

type Update<T> = T | ((current: T) => T);

function resolve<T>(update: Update<T>, current: T): T {
  return typeof update === 'function' ? (update as (value: T) => T)(current) : update;
}

/** The lead's part of the store in the shape of a store of its own, for the lead's workflows. */
export function leadStoreOf(store: StudioStore) {
  return {
    getState: (): SessionState => leadVocal(store.getState().song),
    dispatch: (action: SessionAction) => store.dispatch({ type: 'lead', action }),
    subscribe: store.subscribe,
  };
}

export function mixSetter(store: StudioStore): (update: Update<LiveMixSettings>) => void {
  return (update) => store.dispatch({ type: 'mix/set', mix: resolve(update, store.getState().song.mix) });
}

export function pianoSetter(store: StudioStore): (update: Update<PianoView | null>) => void {
  return (update) => store.dispatch({ type: 'piano/viewed', view: resolve(update, store.getState().song.piano) });
}

type ViewSetters = { [K in keyof StudioView]: (update: Update<StudioView[K]>) => void };

function viewSetters(store: StudioStore): ViewSetters {
  const keys = Object.keys(store.getState().song.view) as (keyof StudioView)[];
  return Object.fromEntries(
    keys.map((key) => [
      key,
      (update: Update<StudioView[typeof key]>) =>
        store.dispatch({ type: 'view/changed', view: { [key]: resolve(update, store.getState().song.view[key]) } }),
    ]),
  ) as ViewSetters;
}

/** One setter per part of the studio's view, made once for the page's store. */
function useViewSetters(store: StudioStore): ViewSetters {
  const [setters] = useState(() => viewSetters(store));
  return setters;
}
