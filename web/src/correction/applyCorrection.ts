// Renders the lead's correction for the settings it is given; one long operation through the
// frame's busy ref.
import type { MutableRefObject } from 'react';
import { cleanSettings, type TuningSettings } from '../domain/audio';
import type { SessionAction } from '../domain/session';
import { DesktopService, normaliseError } from '../shell';

export async function applyCorrection(
  analysisId: string,
  settings: TuningSettings,
  context: { busyRef: MutableRefObject<boolean>; dispatch: (action: SessionAction) => void },
): Promise<void> {
  const { busyRef, dispatch } = context;
  if (busyRef.current) return;
  busyRef.current = true;
  try {
    dispatch({ type: 'render/started' });
    const render = await DesktopService.tune({ analysisId, settings: cleanSettings(settings) as TuningSettings });
    dispatch({ type: 'render/succeeded', render });
  } catch (failure) {
    const error = normaliseError(failure, 'tune_audio');
    dispatch(error.code === 'cancelled' ? { type: 'render/cancelled' } : { type: 'render/failed', error });
  } finally {
    busyRef.current = false;
  }
}
