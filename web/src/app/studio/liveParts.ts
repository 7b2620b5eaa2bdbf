// What the studio still works out in render: the engine's state read from the store with its
// commands beside, the backing's peaks, the saved roll view and the lead's shown analysis. Every
// part that holds audio, jobs or windows is a service that reports into the store.
import { useEffect, useMemo } from 'react';
import { effectiveAnalysis, retainedAudio, shownAnalysis } from '../../domain/session';
import { savedPianoView, selectLead, selectSong, useSelector } from '../../store';
import { mixedPeaks } from '../../domain/audio/peaks';
import { useEngineView } from './engineView';
import type { StudioServices } from './services';

export function useLiveParts(services: StudioServices) {
  const record = useSelector(selectSong);
  const lead = useSelector(selectLead);
  const recording = retainedAudio(lead);
  const analysis = shownAnalysis(lead);

  const engine = useEngineView(services.engine);
  const backingBuffer = engine.backingBuffer;
  const backingPeaks = useMemo(
    () => (backingBuffer === null ? [] : mixedPeaks(Array.from({ length: backingBuffer.numberOfChannels }, (_, index) => backingBuffer.getChannelData(index)))),
    [backingBuffer],
  );

  // An opened session's playhead is applied once the engine has its recording loaded.
  const pendingSeek = useSelector((state) => state.sessionFile.pendingSeek);
  const loadedAsset = engine.ready ? engine.loadedAssetId : null;
  useEffect(() => services.persistence.seekWhenLoaded(), [services, pendingSeek, loadedAsset, recording?.assetId]);
  // The lead's review follows the engine: whether it plays, and where it stopped.
  useEffect(() => {
    services.lead.dispatch({ type: 'review/playing', playing: engine.playing });
    services.lead.dispatch({ type: 'review/position', positionSeconds: engine.currentPosition() });
  }, [engine.playing]);

  const savedView = useMemo(() => savedPianoView(record), [record.piano, record.structure]);
  const shown = analysis === null ? null : effectiveAnalysis(analysis, lead.settings);
  return { backingPeaks, savedView, shown };
}
