// The lead's analysis as the studio frame runs it: one long operation at a time through the
// frame's busy ref, every outcome as a session action.
import type { MutableRefObject } from 'react';
import type { SessionAction } from '../domain/session';
import { DesktopService, normaliseError, type DesktopServiceApi } from '../shell';

export interface AnalyseContext {
  busyRef: MutableRefObject<boolean>;
  dispatch: (action: SessionAction) => void;
  service?: Pick<DesktopServiceApi, 'analyse'>;
}

export async function analyseLead(assetId: string, context: AnalyseContext): Promise<void> {
  const { busyRef, dispatch, service = DesktopService } = context;
  if (busyRef.current) return;
  busyRef.current = true;
  try {
    dispatch({ type: 'analyse/started' });
    const analysis = await service.analyse({ assetId });
    dispatch({ type: 'analyse/succeeded', analysis });
  } catch (failure) {
    const error = normaliseError(failure, 'analyse_audio');
    dispatch(error.code === 'cancelled' ? { type: 'analyse/cancelled' } : { type: 'analyse/failed', error });
  } finally {
    busyRef.current = false;
  }
}
