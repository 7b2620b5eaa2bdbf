// The lead's analysis as the studio frame runs it: one long operation at a time through the
// page's exclusive-work guard, every outcome as a session action.
import { LEAD_VOCAL, type SessionAction } from '../domain/session';
import { DesktopService, normaliseError, type DesktopServiceApi } from '../shell';
import type { WorkGuard } from '../store/work';

interface AnalyseContext {
  guard: WorkGuard;
  dispatch: (action: SessionAction) => void;
  service?: Pick<DesktopServiceApi, 'analyse'>;
}

export async function analyseLead(assetId: string, context: AnalyseContext): Promise<void> {
  const { guard, dispatch, service = DesktopService } = context;
  await guard.runExclusive('analyse', LEAD_VOCAL, async () => {
    try {
      dispatch({ type: 'analyse/started' });
      const analysis = await service.analyse({ assetId });
      dispatch({ type: 'analyse/succeeded', analysis });
    } catch (failure) {
      const error = normaliseError(failure, 'analyse_audio');
      dispatch(error.code === 'cancelled' ? { type: 'analyse/cancelled' } : { type: 'analyse/failed', error });
    }
  }, undefined);
}
