// Effects: the calls to the back end that feed the store. Each starts the call, dispatches what
// comes back, and returns a function that drops a late answer once its component has gone.
import { DesktopService, normaliseError, type DesktopServiceApi } from '../shell';
import type { Dispatch } from './StoreProvider';

export function loadAppStatus(
  dispatch: Dispatch,
  service: Pick<DesktopServiceApi, 'status'> = DesktopService,
): () => void {
  let current = true;
  service.status().then(
    (status) => current && dispatch({ type: 'connection/statusLoaded', status }),
    (failure: unknown) =>
      current && dispatch({ type: 'connection/statusFailed', error: normaliseError(failure, 'app_status') }),
  );
  return () => {
    current = false;
  };
}
