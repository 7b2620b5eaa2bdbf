// The lead's import as the studio frame runs it: one long operation at a time
// through the page's exclusive-work guard, every outcome as a session action.
import { LEAD_VOCAL, type SessionAction } from '../domain/session';
import { DesktopService, FileDialogs, normaliseError } from '../shell';
import type { WorkGuard } from '../store/work';

interface LeadWorkflowContext {
  guard: WorkGuard;
  dispatch: (action: SessionAction) => void;
}

function fileNameOf(path: string): string {
  return path.split('/').pop() ?? path;
}

/**
 * Opens the audio chooser holding the page as file work; the chosen path, or null when refused,
 * dismissed or failed (a failure is the lead's import error).
 */
export async function chooseImportFile(context: LeadWorkflowContext): Promise<string | null> {
  const { guard, dispatch } = context;
  return guard.runExclusive('file-dialog', LEAD_VOCAL, async () => {
    try {
      return await FileDialogs.pickImportFile();
    } catch (failure) {
      const error = normaliseError(failure, 'pick_import_file');
      dispatch(error.code === 'cancelled' ? { type: 'import/cancelled' } : { type: 'import/failed', error });
      return null;
    }
  }, null);
}

/** Imports the lead from a path; true when the recording changed. */
export async function importLead(path: string, context: LeadWorkflowContext): Promise<boolean> {
  const { guard, dispatch } = context;
  return guard.runExclusive('import', LEAD_VOCAL, async () => {
    try {
      dispatch({ type: 'import/started', fileName: fileNameOf(path) || null });
      const audio = await DesktopService.importAudio({ sourcePath: path });
      dispatch({ type: 'import/succeeded', audio });
      return true;
    } catch (failure) {
      const error = normaliseError(failure, 'import_audio');
      dispatch(error.code === 'cancelled' ? { type: 'import/cancelled' } : { type: 'import/failed', error });
      return false;
    }
  }, false);
}

export interface BackingTrack {
  /** Changes with every loaded file, so the same file loaded again is decoded again. */
  id: string;
  bytes: Uint8Array;
  fileName: string;
  /** Present only when staging for the next save succeeded. */
  stagedId?: string;
}

let backingCounter = 0;

/**
 * Reads the chosen file again and stages it for the next save; a failed staging only leaves the
 * staged id out. The backing track, or the failure's message.
 */
export async function readBacking(path: string): Promise<{ backing: BackingTrack } | { error: string }> {
  try {
    const bytes = await DesktopService.previewAudio({ sourcePath: path });
    let stagedId: string | undefined;
    try {
      stagedId = (await DesktopService.stageBacking(bytes)).backingId;
    } catch {
      // The backing still plays; a later save must supply it again.
    }
    backingCounter += 1;
    const fileName = path.split(/[\\/]/).pop() || 'Backing track';
    return { backing: { id: `backing-${backingCounter}`, bytes, fileName, ...(stagedId === undefined ? {} : { stagedId }) } };
  } catch (failure) {
    return { error: normaliseError(failure, 'preview_audio').message };
  }
}
