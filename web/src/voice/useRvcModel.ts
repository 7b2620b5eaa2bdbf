// The page's hook over the connected RVC voice: one RvcModel for the application frame, checked
// once when it mounts.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { RvcModel, type RvcModelState } from '../domain/voice';
import { isDesktopShell } from '../shell/bridge';
import { DesktopService, normaliseError } from '../shell/desktopService';
import { FileDialogs } from '../shell/fileDialogs';

export interface RvcSetup extends RvcModelState {
  /** Connects the typed folder, or asks the folder chooser when none is given. */
  connect: (path?: string) => Promise<void>;
}

function newModel(): RvcModel {
  return new RvcModel({
    desktop: isDesktopShell(),
    rvcStatus: () => DesktopService.rvcStatus(),
    configureRvc: (path) => DesktopService.configureRvc(path),
    pickRvcFolder: () => FileDialogs.pickRvcFolder(),
    messageOf: (failure, operation) => normaliseError(failure, operation).message,
  });
}

export function useRvcModel(): RvcSetup {
  const [model] = useState(newModel);
  useEffect(() => {
    void model.start();
    return () => model.dispose();
  }, [model]);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  return { ...state, connect: model.connect };
}
