// The page's connected RVC voice: one RvcModel for the application frame, checked once when the
// studio starts, reporting each change of itself into the store.
import { RvcModel, type RvcModelState } from '../domain/voice';
import { isDesktopShell } from '../shell/bridge';
import { DesktopService, normaliseError } from '../shell/desktopService';
import { FileDialogs } from '../shell/fileDialogs';
import { useSelector, type StudioStore } from '../store';

export interface RvcSetup extends RvcModelState {
  /** Connects the typed folder, or asks the folder chooser when none is given. */
  connect: (path?: string) => Promise<void>;
}

/** The model, reporting each change of itself into the store. */
export function createRvcModel(store: StudioStore): RvcModel {
  return new RvcModel({
    desktop: isDesktopShell(),
    rvcStatus: () => DesktopService.rvcStatus(),
    configureRvc: (path) => DesktopService.configureRvc(path),
    pickRvcFolder: () => FileDialogs.pickRvcFolder(),
    messageOf: (failure, operation) => normaliseError(failure, operation).message,
    changed: (rvc) => store.dispatch({ type: 'live/reported', live: { rvc } }),
  });
}

/** Checks the stored connection; what arrives once the returned function is called is dropped. */
export function followRvc(model: RvcModel): () => void {
  void model.start();
  return () => model.dispose();
}

/** The connected voice as last reported, with its connect command. */
export function useRvcSetup(model: RvcModel): RvcSetup {
  // Before its first report the model is read itself: it is still being checked.
  const state = useSelector((studio) => studio.live.rvc) ?? model.getState();
  return { ...state, connect: model.connect };
}
