// The studio's state and workflows, handed to the workspaces and dialogs that show them.
import { createContext, useContext } from 'react';
import { useSongView, type SongView } from '../intake/songState';
import type { PlaybackEngine } from '../playback/PlaybackEngine';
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
