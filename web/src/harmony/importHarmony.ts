// Importing a harmony file: one at a time through the page's exclusive-work guard. The back end reads
// the file itself and keeps it under an id the page chooses; the voice is added only when there
// is room for it.
import { newHarmonyFileId, newHarmonyId } from '../domain/audio';
import { addImportedHarmony, harmonyFileName, type HarmonyTrack } from '../domain/harmony';
import type { HarmonyFileRequest } from '../shell/records';
import { normaliseError } from '../shell';
import type { WorkGuard } from '../store/work';

export interface HarmonyImportFrame {
  guard: WorkGuard;
  pick: () => Promise<string | null>;
  importFile: (request: HarmonyFileRequest) => Promise<void>;
  setImporting: (importing: boolean) => void;
  setError: (message: string | null) => void;
  /** Applies an edit to the latest harmony list. */
  updateTracks: (edit: (tracks: readonly HarmonyTrack[]) => HarmonyTrack[]) => void;
}

export async function importHarmony(path: string | null, frame: HarmonyImportFrame): Promise<void> {
  await frame.guard.runExclusive('harmony-import', 'page', async () => {
    frame.setImporting(true);
    frame.setError(null);
    try {
      const chosen = path ?? (await frame.pick());
      if (chosen === null) return;
      const fileId = newHarmonyFileId();
      await frame.importFile({ sourcePath: chosen, fileId });
      const file = { fileId, fileName: harmonyFileName(chosen) };
      frame.updateTracks((tracks) => addImportedHarmony(tracks, newHarmonyId(), file));
    } catch (failure) {
      frame.setError(normaliseError(failure, 'import_harmony_file').message);
    } finally {
      frame.setImporting(false);
    }
  }, undefined);
}
