// The update service's handle as the frame uses it. Until the self-updater is wired to the page
// it stays idle: a check finds nothing and there is never anything to install.
import { useMemo, useState } from 'react';
import { IDLE_UPDATE, type UpdateState } from '../domain/frame';

export interface UpdateHandle {
  state: UpdateState;
  checkForUpdate: (manual: boolean) => void;
  install: () => Promise<void>;
}

export function useUpdateService(): UpdateHandle {
  const [state, setState] = useState<UpdateState>(IDLE_UPDATE);
  return useMemo(
    () => ({
      state,
      checkForUpdate: (manual: boolean) => {
        if (manual) setState({ kind: 'idle', checkedManually: true });
      },
      install: async () => {},
    }),
    [state],
  );
}
