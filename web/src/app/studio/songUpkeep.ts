// What keeps the song going between actions: the autosave, the lead's review following the
// engine, and the one reopening of the last session.
import { useEffect } from 'react';
import { autosaveEffect } from '../../saving/autosave';
import { reopenEffect } from '../../saving/reopen';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';
import type { SongAudio } from './songAudio';
import type { Sessions } from './sessions';
import type { SongWork } from './songWork';
import type { FrameCommands } from './frameCommands';

export function useSongUpkeep(studio: BeforeSongUpkeep) {
  const { restoreLast, studioStore, dispatch, engine, persistence } = studio;
  useEffect(() => autosaveEffect(studioStore, { persistence }), [studioStore, persistence]);

  // The lead's review follows the engine: whether it plays, and where it stopped.
  useEffect(() => {
    dispatch({ type: 'review/playing', playing: engine.playing });
    dispatch({ type: 'review/position', positionSeconds: engine.currentPosition() });
  }, [engine.playing]);

  useEffect(() => (restoreLast ? reopenEffect(studioStore, { persistence }) : undefined), [restoreLast, studioStore, persistence]);
  return {};
}

/** What the songUpkeep part reads of the parts before it. */
export type BeforeSongUpkeep = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork & FrameCommands, 'restoreLast' | 'studioStore' | 'dispatch' | 'engine' | 'persistence'>;
export type SongUpkeep = ReturnType<typeof useSongUpkeep>;
