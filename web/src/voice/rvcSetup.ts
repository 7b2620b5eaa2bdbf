// The page's connected RVC voice: one RvcModel for the application frame, checked once when the
// studio starts, reporting each change of itself into the store.
import { useMemo } from 'react';
import { RvcModel, type RvcModelState } from '../domain/voice';
import { isDesktopShell } from '../shell/bridge';
import { DesktopService, normaliseError } from '../shell/desktopService';
import { FileDialogs } from '../shell/fileDialogs';
import { useSelector, type StudioStore } from '../store';

export interface RvcSetup extends RvcModelState {
  /** Connects the typed folder, or asks the folder chooser when none is given. */
  connect: (path?: string) => Promise<void>;
}

export function createRvcModel(): RvcModel {
  return new RvcModel({
    desktop: isDesktopShell(),
    rvcStatus: () => DesktopService.rvcStatus(),
    configureRvc: (path) => DesktopService.configureRvc(path),
    pickRvcFolder: () => FileDialogs.pickRvcFolder(),
    messageOf: (failure, operation) => normaliseError(failure, operation).message,
  });
}

/** Checks the stored connection and reports the voice into the store, until the returned function is called. */
export function followRvc(model: RvcModel, store: StudioStore): () => void {
  const report = () => store.dispatch({ type: 'live/reported', live: { rvc: model.getState() } });
  const stop = model.subscribe(report);
  report();
  void model.start();
  return () => {
    stop();
    model.dispose();
  };
}

/** The connected voice as last reported, with its connect command. */
export function useRvcSetup(model: RvcModel): RvcSetup {
  // Before its first report the model is read itself: it is still being checked.
  const state = useSelector((studio) => studio.live.rvc) ?? model.getState();
  return useMemo(() => ({ ...state, connect: model.connect }), [state, model]);
}
