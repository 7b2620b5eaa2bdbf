// The plug-in windows, made once for the page: a window is asked for once while it is open, what
// it returns is stored into the mix, and which windows are open is reported into the store, so an
// open window outlives a visit to another workspace.
import { useMemo } from 'react';
import { applySlotStates, type ChainKey } from '../domain/chain';
import { mixChain, setMixChain } from '../domain/session';
import type { PlaybackService } from '../playback/PlaybackEngine';
import { normaliseError } from '../shell';
import { useSelector, type StudioStore } from '../store';

/** The open windows as the Chain workspace shows them. */
export interface PluginWindows {
  /** "{chain key}:{slot id}" of every window open now. */
  editing: ReadonlySet<string>;
  open: (key: ChainKey, slotId: string) => void;
  /** The live chains' error. */
  error: string | null;
  setError: (message: string | null) => void;
}

export function pluginMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return normaliseError(failure, 'vst3').message;
}

export function createPluginWindows(store: StudioStore, engine: Pick<PlaybackService, 'commands'>) {
  // The set as of the last click, so a second click before the store is read sends nothing either.
  const opening = new Set<string>();
  const report = () => store.dispatch({ type: 'live/reported', live: { pluginWindows: new Set(opening) } });

  const open = async (key: ChainKey, slotId: string) => {
    const text = `${key}:${slotId}`;
    if (opening.has(text)) return;
    opening.add(text);
    report();
    const { editChainSlot, setPluginError } = engine.commands;
    setPluginError(null);
    try {
      const state = await editChainSlot(key, slotId);
      const mix = store.getState().song.mix;
      const chain = mixChain(mix, key);
      if (chain !== undefined) store.dispatch({ type: 'mix/set', mix: setMixChain(mix, key, applySlotStates(chain, { [slotId]: state })) });
    } catch (failure) {
      setPluginError(pluginMessage(failure));
    } finally {
      opening.delete(text);
      report();
    }
  };
  return { open: (key: ChainKey, slotId: string) => void open(key, slotId) };
}

export type PluginWindowsService = ReturnType<typeof createPluginWindows>;

/** The open windows from the store, with the engine's error of the live chains. */
export function usePluginWindows(
  service: PluginWindowsService,
  engine: { pluginError: string | null; setPluginError: (message: string | null) => void },
): PluginWindows {
  const editing = useSelector((state) => state.live.pluginWindows);
  const { pluginError, setPluginError } = engine;
  return useMemo(() => ({ editing, open: service.open, error: pluginError, setError: setPluginError }), [editing, service, pluginError, setPluginError]);
}
