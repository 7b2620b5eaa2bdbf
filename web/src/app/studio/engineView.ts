// The playback engine as a component reads it: its state as last reported into the store, with
// its commands beside. The same object until the engine reports again.
import { useMemo } from 'react';
import type { PlaybackEngine, PlaybackService } from '../../playback/PlaybackEngine';
import { useSelector } from '../../store';

export function useEngineView(service: PlaybackService): PlaybackEngine {
  // Before its first report the engine is read itself: it has nothing open yet.
  const state = useSelector((studio) => studio.playback) ?? service.state();
  return useMemo(() => ({ ...state, ...service.commands }), [state, service]);
}
