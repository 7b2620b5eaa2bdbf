// Saving and opening the session: the persistence created once for the page's store, and what
// the toolbar and the guards read of the session file.
import { useEffect, useRef, useState } from 'react';
import { operationRunning as operationRunningOf, selectSessionFile, working as workingOf, useSelector } from '../../store';
import { createPersistence, type SessionPlayback } from '../../saving/persistence';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';
import type { SongAudio } from './songAudio';

export function useSessions(studio: BeforeSessions) {
  const { hasChooser, storeDispatch, studioStore, guard, work, engine, record, recording } = studio;
  const playback: SessionPlayback = {
    position: engine.currentPosition,
    pause: engine.pause,
    seek: engine.seek,
    playing: engine.playing,
    readyAssetId: engine.ready ? engine.loadedAssetId : null,
    snapshotChain: engine.snapshotChain,
  };
  // The flows run across awaits: they reach the engine as it is at each step.
  const latestPlayback = useRef(playback);
  latestPlayback.current = playback;
  const [persistence] = useState(() =>
    createPersistence({ store: studioStore, guard, hasChooser, playback: () => latestPlayback.current }),
  );
  const file = useSelector(selectSessionFile);
  const { path: sessionPath, statusText, progressText, error: sessionError, autosaveError, lastSavedAt } = file;
  const setSessionError = (error: string | null) => storeDispatch({ type: 'sessionFile/changed', file: { error } });
  const setStatusText = (text: string) => storeDispatch({ type: 'sessionFile/changed', file: { statusText: text } });
  const dirty = persistence.dirty();

  // The opened lead's position is applied once the engine has that recording loaded.
  const leadAsset = recording?.assetId ?? null;
  useEffect(() => persistence.seekWhenLoaded(), [persistence, file.pendingSeek, playback.readyAssetId, leadAsset]);

  const operationRunning = operationRunningOf(record);
  const working = workingOf(record);
  const autosaving = work?.kind === 'autosave';
  return {
    playback, persistence, sessionPath, statusText, progressText, sessionError, setSessionError, setStatusText,
    autosaveError, lastSavedAt, dirty, operationRunning, working, autosaving,
  };
}

/** What the sessions part reads of the parts before it. */
export type BeforeSessions = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio, 'hasChooser' | 'storeDispatch' | 'studioStore' | 'guard' | 'work' | 'engine' | 'record' | 'recording'>;
export type Sessions = ReturnType<typeof useSessions>;
