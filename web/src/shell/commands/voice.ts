// Voice conversion. Its failures reach the caller as a plain Error carrying only the message.
import { newRvcJobId, requestFrame } from '../../domain/audio';
import { listenToEvent } from '../bridge';
import type { RegionHints, RvcProgress, RvcStatus } from '../records';
import { invokeCommand, invokeRaw, normaliseError } from './invoke';

class CancelledError extends Error {
  constructor() {
    super('Cancelled');
    this.name = 'CancelledError';
  }
}

async function rvcHarmony(
  voice: Uint8Array,
  modelKey: string,
  signal: AbortSignal,
  hints: RegionHints,
  onProgress?: (progress: RvcProgress) => void,
): Promise<Uint8Array> {
  const jobId = newRvcJobId();
  if (signal.aborted) throw new CancelledError();
  let cancelSent = false;
  const onAbort = () => {
    if (cancelSent) return;
    cancelSent = true;
    invokeCommand('cancel_rvc', { jobId }).catch(() => {});
  };
  signal.addEventListener('abort', onAbort);
  let stopListening: () => void = () => {};
  try {
    stopListening = listenToEvent('rvc-progress', (payload) => {
      const event = payload as { jobId?: unknown; progress?: RvcProgress } | null;
      if (event?.jobId !== jobId || signal.aborted) return;
      if (onProgress !== undefined && event.progress !== undefined) onProgress(event.progress);
    });
    if (signal.aborted) throw new CancelledError();
    return await invokeRaw<Uint8Array>('rvc_harmony', requestFrame(hints, voice), {
      'x-rvc-job': jobId,
      'x-rvc-model': modelKey,
    }, true);
  } catch (failure) {
    if (failure instanceof CancelledError) throw failure;
    throw new Error(normaliseError(failure, 'rvc_harmony').message);
  } finally {
    stopListening();
    signal.removeEventListener('abort', onAbort);
  }
}

export const voiceCommands = {
  rvcStatus: () => invokeCommand<RvcStatus | null>('rvc_status'),
  configureRvc: (path: string) => invokeCommand<RvcStatus>('configure_rvc', { path }),
  rvcHarmony,
};
