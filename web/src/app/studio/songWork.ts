// The long operations started from the frame: imports, added singers, save, open and export.
import { useCallback } from 'react';
import { exportChains } from '../chainScreen';
import { ExportJob, PAGE_EXPORT_SERVICES, type ExportOptions } from '../../correction/export';
import { folderOf } from '../../domain/paths';
import { chooseImportFile, importLead } from '../../intake/importWorkflows';
import { DesktopService, FileDialogs, normaliseError } from '../../shell';
import { exportInputs } from '../../store';
import { heldAudio } from './heldAudio';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';
import type { SongAudio } from './songAudio';
import type { Sessions } from './sessions';

export function useSongWork(studio: BeforeSongWork) {
  const {
    setLeadFolder, hasChooser, storeDispatch, lead, dispatch, guard, singers, previewPurpose, setCancelFailure, setExportTiming, mix,
    setMix, recording, setEditingSingerId, setWorkspace, setPreviewPath, setPreviewPurpose, markers, engine,
    chainPlayback, song, persistence, setSessionError, record, singerAudio,
  } = studio;
  const context = { guard, dispatch };

  const cancel = useCallback(() => {
    DesktopService.cancel().catch((failure: unknown) =>
      setCancelFailure(normaliseError(failure, 'cancel_job').message),
    );
  }, []);

  const resetIdentity = () => {
    persistence.resetForImport();
    song.reset();
    storeDispatch({ type: 'song/reset' });
  };

  const chooseAudio = async (target: 'vocal' | 'backing') => {
    const path = await chooseImportFile(context);
    if (path === null) return;
    setPreviewPurpose(target);
    setPreviewPath(path);
  };
  const chooseVocal = () => chooseAudio('vocal');

  const importChosen = async (path: string) => {
    setPreviewPath(null);
    if (previewPurpose === 'backing') {
      await song.load(path);
      return;
    }
    if (previewPurpose !== 'vocal') return;
    if (await importLead(path, context)) {
      setLeadFolder(folderOf(path));
      singers.setTracks([]);
      setEditingSingerId(null);
      resetIdentity();
    }
  };

  const addVocalTrack = async (path: string | null) => {
    if (guard.busy() || recording === null) return;
    let chosen = path;
    if (chosen === null) {
      chosen = await guard.runExclusive('file-dialog', 'page', async () => {
        try {
          return await FileDialogs.pickVocalFile();
        } catch (failure) {
          setSessionError(normaliseError(failure, 'import_vocal_track').message);
          return null;
        }
      }, null);
      if (chosen === null) return;
    }
    engine.pause();
    const id = await singers.importTrack(chosen, lead.capabilities, lead.settings);
    if (id === null) return;
    setEditingSingerId(id);
    setWorkspace('piano');
  };

  const save = (saveAs: boolean) => persistence.save(saveAs);
  const open = (path: string | null, reopening: boolean) => persistence.open(path, reopening);

  const runExport = (options: ExportOptions, destination: string | null) => {
    void ExportJob(options, {
      ...exportInputs(record),
      chains: exportChains(mix, setMix, markers, chainPlayback),
      held: heldAudio(engine.heldAudio, singerAudio.buffers),
      guard,
      typedDestination: destination,
      hasDialog: hasChooser,
      services: PAGE_EXPORT_SERVICES,
      dispatch,
      setTiming: setExportTiming,
      pause: engine.pause,
      now: () => performance.now(),
    });
  };
  return { context, cancel, resetIdentity, chooseVocal, chooseAudio, importChosen, addVocalTrack, save, open, runExport };
}

/** What the songWork part reads of the parts before it. */
export type BeforeSongWork = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions, 'setLeadFolder' | 'hasChooser' | 'storeDispatch' | 'lead' | 'dispatch' | 'guard' | 'singers' | 'previewPurpose' | 'setCancelFailure' | 'setExportTiming' | 'mix' | 'setMix' | 'recording' | 'setEditingSingerId' | 'setWorkspace' | 'setPreviewPath' | 'setPreviewPurpose' | 'markers' | 'engine' | 'chainPlayback' | 'song' | 'persistence' | 'setSessionError' | 'record' | 'singerAudio'>;
export type SongWork = ReturnType<typeof useSongWork>;
