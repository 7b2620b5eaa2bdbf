// The parts of the page that hold audio in React state: the singers and their decoded audio, and
// the harmony voices. What they report joins the song in the store. The playback engine is a
// service; here it is read from the store with its commands beside.
import { useEffect, useMemo } from 'react';
import { mixAudibility } from '../../domain/harmony';
import { effectiveAnalysis, retainedAudio, shownAnalysis } from '../../domain/session';
import { useHarmonyRenderer } from '../../harmony/HarmonyRenderer';
import {
  harmonyLead,
  harmonySource,
  savedPianoView,
  selectLead,
  selectMarkers,
  selectHarmonyTracks,
  selectPlaybackSource,
  selectSong,
  selectSongSeconds,
  useSelector,
} from '../../store';
import { usePlayGate } from '../../playback/playGate';
import { useSingerBuffers } from '../../tracks/singerBuffers';
import { useVocalTracks } from '../../tracks/vocalTracks';
import { mixedPeaks } from '../../domain/audio/peaks';
import { useRvcModel } from '../../voice/useRvcModel';
import { useEngineView } from './engineView';
import type { StudioServices } from './services';

export function useLiveParts(services: StudioServices) {
  const { store, guard } = services;
  const dispatch = store.dispatch;
  const record = useSelector(selectSong);
  const lead = useSelector(selectLead);
  const recording = retainedAudio(lead);
  const analysis = shownAnalysis(lead);
  const songSeconds = useSelector(selectSongSeconds);
  const playbackSource = useSelector(selectPlaybackSource);
  const harmonies = useSelector(selectHarmonyTracks);
  const markers = useSelector(selectMarkers);
  const { mix, vocals, inShell } = record;

  // The one connected RVC voice of the frame, for the tracks page and the harmonies.
  const rvcSetup = useRvcModel();
  const singers = useVocalTracks(guard, store);
  // Read ahead of the harmony voices, which wait for it.
  const singerAudio = useSingerBuffers(singers.tracks, recording?.sampleRateHz ?? null, songSeconds, playbackSource);

  const harmonyInput = useMemo(
    () => harmonySource({ inShell, vocals, mix }),
    // The source reads only these parts of the lead and the mix.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [inShell, lead.analysis, lead.render, lead.source, lead.settings.chords, lead.settings.harmonyChordNotes, lead.settings.harmonyHoldNotes, mix.offset],
  );
  const leadFile = useMemo(() => harmonyLead({ inShell, vocals }), [inShell, recording]);
  // Where the lead's notes sit once edited: the converter may cut a voice between them.
  const leadNotes = useMemo(
    () => (analysis === null ? undefined : effectiveAnalysis(analysis, lead.settings).notes),
    [analysis, lead.settings],
  );
  const harmonyVoices = useHarmonyRenderer(
    { input: harmonyInput, tracks: harmonies, markers, lead: leadFile, model: rvcSetup.model, leadNotes },
    undefined,
    singerAudio.loading,
  );

  const engine = useEngineView(services.engine);
  const backingBuffer = engine.backingBuffer;
  const backingPeaks = useMemo(
    () => (backingBuffer === null ? [] : mixedPeaks(Array.from({ length: backingBuffer.numberOfChannels }, (_, index) => backingBuffer.getChannelData(index)))),
    [backingBuffer],
  );
  const playGate = usePlayGate(engine.playPause, engine.playing, singers.tracks.length > 0, singerAudio, engine.voiceBuffers);

  // What they report joins the song every enable flag reads.
  useEffect(() => {
    dispatch({
      type: 'live/reported',
      live: {
        harmonies: harmonyVoices,
        singerAudio: singerAudio.buffers,
        singerAudioLoading: singerAudio.loading,
      },
    });
  }, [harmonyVoices, singerAudio.buffers, singerAudio.loading, dispatch]);
  // An opened session's playhead is applied once the engine has its recording loaded.
  const pendingSeek = useSelector((state) => state.sessionFile.pendingSeek);
  const loadedAsset = engine.ready ? engine.loadedAssetId : null;
  useEffect(() => services.persistence.seekWhenLoaded(), [services, pendingSeek, loadedAsset, recording?.assetId]);
  // The lead's review follows the engine: whether it plays, and where it stopped.
  useEffect(() => {
    services.lead.dispatch({ type: 'review/playing', playing: engine.playing });
    services.lead.dispatch({ type: 'review/position', positionSeconds: engine.currentPosition() });
  }, [engine.playing]);

  // Singers follow the same mute and solo rule as the harmony voices.
  const audibility = mixAudibility(mix, mix.backing !== null, [...harmonies, ...singers.tracks]);
  const singerPeaks = new Map(singerAudio.buffers.map((entry) => [entry.id, entry.peaks]));
  const savedView = useMemo(() => savedPianoView(record), [record.piano, record.structure]);
  const shown = analysis === null ? null : effectiveAnalysis(analysis, lead.settings);
  return {
    rvcSetup, singers, singerAudio, leadFile, harmonyVoices, backingPeaks, playGate,
    audibility, singerPeaks, savedView, shown,
  };
}
