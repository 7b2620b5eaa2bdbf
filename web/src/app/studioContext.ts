// The studio's state and workflows, handed to the workspaces and dialogs that show them.
import { createContext, useContext, useMemo } from 'react';
import { useSongView, type SongView } from '../intake/songState';
import type { VocalNotes } from '../correction/VocalEditor';
import type { PeakColumn } from '../domain/audio/peaks';
import type { PlaybackEngine } from '../playback/PlaybackEngine';
import { useSelector } from '../store';
import { useEngineView } from './studio/engineView';
import type { Studio } from './useStudio';

export const StudioContext = createContext<Studio | null>(null);

export function useStudioContext(): Studio {
  const studio = useContext(StudioContext);
  if (studio === null) throw new Error('The studio workspaces need the StudioApp above them.');
  return studio;
}

/** The playback engine's state and commands, for a workspace that shows or drives playback. */
export function useEngine(): PlaybackEngine {
  return useEngineView(useStudioContext().playback);
}

/** The backing's jobs and the song's grid as the store holds them, with the song-state commands. */
export function useSong(): SongView {
  return useSongView(useStudioContext().songState);
}

/** The lead's note levels and chosen notes as the store holds them, with the way to choose. */
export function useLeadNotes(): VocalNotes {
  const notes = useSelector((state) => state.live.leadNotes);
  const { select } = useStudioContext().leadNotes;
  return useMemo(() => ({ ...notes, select }), [notes, select]);
}

/** The decoded backing's waveform columns, as the engine worked them out once for it. */
export function useBackingPeaks(): readonly PeakColumn[] {
  return useEngine().backingPeaks;
}
