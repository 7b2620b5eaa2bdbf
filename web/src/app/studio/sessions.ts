// Saving and opening the session, and the song record every enable flag is selected from.
import { operationRunning as operationRunningOf, working as workingOf, type Song } from '../../store';
import { useSessionPersistence, type SessionPlayback } from '../../tracks/sessionWorkflows';
import type { BeforeSessions } from './types';

export function useSessions(studio: BeforeSessions) {
  const {
    leadFolder, inShell, hasChooser, storeDispatch, studioStore, leadStore, guard, work, singers, exportOpen, pendingConfirm,
    setMix, pianoView, volumePreview, dialogsShown, setEditingSingerId, singerAudio, engine, audition, engineSong,
  } = studio;
  const playback: SessionPlayback = {
    position: engine.currentPosition,
    pause: engine.pause,
    seek: engine.seek,
    playing: engine.playing,
    readyAssetId: engine.ready ? engine.loadedAssetId : null,
    snapshotChain: engine.snapshotChain,
  };
  const persistence = useSessionPersistence({
    hasChooser,
    leadFolder,
    guard,
    lead: leadStore,
    singers,
    song: () => studioStore.getState().song,
    setMix,
    // The meter, short bars and pickup go to the song structure; the roll reads them back.
    restorePiano: (view) => storeDispatch({ type: 'piano/restored', view }),
    playback,
    onOpened: () => setEditingSingerId(null),
  });
  const { sessionPath, statusText, progressText, sessionError, setSessionError, setStatusText, autosaveError, lastSavedAt, dirty } =
    persistence;

  // The song and what is enabled over it
  const record: Song = {
    ...engineSong,
    inShell,
    singerAudioLoading: singerAudio.loading,
    piano: pianoView,
    view: { dialogShown: dialogsShown, confirmShown: pendingConfirm !== null, exportOpen, pathPrompt: persistence.pathPrompt !== null },
    preview: {
      audition: audition.status,
      auditionError: audition.status === 'error' ? audition.error : null,
      playing: engine.auditioningNote,
      volume: volumePreview,
    },
    engineSettled: engine.ready || engine.error !== null,
    work,
  };
  const operationRunning = operationRunningOf(record);
  const working = workingOf(record);
  const autosaving = work?.kind === 'autosave';
  return {
    playback, persistence, sessionPath, statusText, progressText, sessionError, setSessionError, setStatusText,
    autosaveError, lastSavedAt, dirty, record, operationRunning, working, autosaving,
  };
}
