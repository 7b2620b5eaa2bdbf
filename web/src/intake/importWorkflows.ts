// The lead's import as the studio frame runs it: one long operation at a time
// through the frame's busy ref, every outcome as a session action.
import type { MutableRefObject } from 'react';
import type { SessionAction } from '../domain/session';
import { DesktopService, FileDialogs, normaliseError } from '../shell';

export interface LeadWorkflowContext {
  busyRef: MutableRefObject<boolean>;
  dispatch: (action: SessionAction) => void;
}

function fileNameOf(path: string): string {
  return path.split('/').pop() ?? path;
}

/**
 * Opens the audio chooser while holding the busy ref and the file-work flag; the chosen path, or
 * null when refused, dismissed or failed (a failure is the lead's import error).
 */
export async function chooseImportFile(
  context: LeadWorkflowContext & { setFileWork: (on: boolean) => void },
): Promise<string | null> {
  const { busyRef, dispatch, setFileWork } = context;
  if (busyRef.current) return null;
  busyRef.current = true;
  setFileWork(true);
  try {
    return await FileDialogs.pickImportFile();
  } catch (failure) {
    const error = normaliseError(failure, 'pick_import_file');
    dispatch(error.code === 'cancelled' ? { type: 'import/cancelled' } : { type: 'import/failed', error });
    return null;
  } finally {
    busyRef.current = false;
    setFileWork(false);
  }
}

/** Imports the lead from a path; true when the recording changed. */
export async function importLead(path: string, context: LeadWorkflowContext): Promise<boolean> {
  const { busyRef, dispatch } = context;
  if (busyRef.current) return false;
  busyRef.current = true;
  try {
    dispatch({ type: 'import/started', fileName: fileNameOf(path) || null });
    const audio = await DesktopService.importAudio({ sourcePath: path });
    dispatch({ type: 'import/succeeded', audio });
    return true;
  } catch (failure) {
    const error = normaliseError(failure, 'import_audio');
    dispatch(error.code === 'cancelled' ? { type: 'import/cancelled' } : { type: 'import/failed', error });
    return false;
  } finally {
    busyRef.current = false;
  }
}
