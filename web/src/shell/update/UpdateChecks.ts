// The page root's update handle: one service for the page's life (a New project keeps its state,
// its timer and a downloaded release), checked once at start, every six hours and when the
// computer comes back online, only inside the desktop shell.
import { useEffect, useMemo, useState } from 'react';
import { IDLE_UPDATE, type UpdateState } from '../../domain/frame';
import { isDesktopShell, sendCommand, shellBridge } from '../bridge';
import { CHECK_PERIOD_MS, UpdateService, type FoundRelease, type UpdateOperations } from './UpdateService';

export interface UpdateHandle {
  state: UpdateState;
  checkForUpdate: (manual?: boolean) => void;
  install: () => Promise<void>;
}

/** The facility's calls as the service uses them; the exit hooks go straight through the bridge. */
function bridgeOperations(): UpdateOperations {
  return {
    check: async (options) => {
      const updater = shellBridge()?.updater;
      if (updater === undefined) return null;
      const offer = await updater.check(options);
      if (offer === null) return null;
      const release: FoundRelease = {
        version: offer.version,
        download: (onEvent, downloadOptions) => updater.download(offer.rid, onEvent, downloadOptions),
        install: () => updater.install(offer.rid),
        close: () => updater.close(offer.rid),
      };
      return release;
    },
    approveExit: () => sendCommand('approve_update_exit', { kind: 'json' }),
    cancelExit: () => sendCommand('cancel_update_exit', { kind: 'json' }),
    restart: () => sendCommand('restart_after_update', { kind: 'json' }),
  };
}

// One background check per page life, however often the root mounts.
let startedOnce = false;
let shared: { service: UpdateService; listeners: Set<(state: UpdateState) => void>; state: UpdateState } | null = null;

function sharedService(operations: () => UpdateOperations) {
  if (shared === null) {
    const listeners = new Set<(state: UpdateState) => void>();
    const holder = {
      listeners,
      state: IDLE_UPDATE,
      service: new UpdateService(operations(), (state) => {
        holder.state = state;
        for (const listener of listeners) listener(state);
      }),
    };
    shared = holder;
  }
  return shared;
}

/** For tests: forget the page-life service. */
export function resetUpdateChecks(): void {
  shared = null;
  startedOnce = false;
}

export function useUpdateChecks(operations: () => UpdateOperations = bridgeOperations): UpdateHandle {
  const [holder] = useState(() => sharedService(operations));
  const [state, setState] = useState<UpdateState>(holder.state);

  useEffect(() => {
    holder.listeners.add(setState);
    setState(holder.state);
    if (!isDesktopShell()) return () => holder.listeners.delete(setState);
    if (!startedOnce) {
      startedOnce = true;
      void holder.service.check(false);
    }
    const timer = setInterval(() => void holder.service.check(false), CHECK_PERIOD_MS);
    const online = () => void holder.service.check(false);
    window.addEventListener('online', online);
    return () => {
      holder.listeners.delete(setState);
      clearInterval(timer);
      window.removeEventListener('online', online);
    };
  }, [holder]);

  return useMemo(
    () => ({
      state,
      checkForUpdate: (manual = false) => {
        if (isDesktopShell()) void holder.service.check(manual);
      },
      install: () => holder.service.install(),
    }),
    [state, holder],
  );
}
