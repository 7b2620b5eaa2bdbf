// The parts of the page that hold jobs and windows in React state: the backing's jobs, the note
// preview, the lead's note levels and the plug-in windows. What they report joins the song in the
// store. The playback engine is a service; here it is read from the store with its commands beside.
import { useEffect, useMemo } from 'react';
import { useVocalNotes } from '../../correction/VocalEditor';
import { effectiveAnalysis, retainedAudio, shownAnalysis } from '../../domain/session';
import type { BackingTrack } from '../../intake/importWorkflows';
import { useSongState } from '../../intake/songState';
import { DesktopService } from '../../shell';
import {
  mixSetter,
  previewEnabled,
  savedPianoView,
  selectBacking,
  selectLead,
  selectSong,
  useSelector,
} from '../../store';
import { useNoteAudition } from '../../playback/noteAudition';
import { mixedPeaks } from '../../domain/audio/peaks';
import { usePluginWindows } from '../chainScreen';
import { useEngineView } from './engineView';
import type { StudioServices } from './services';

export function useLiveParts(services: StudioServices) {
  const { store, guard } = services;
  const dispatch = store.dispatch;
  const [setMix] = useMemo(() => [mixSetter(store)], [store]);
  const record = useSelector(selectSong);
  const lead = useSelector(selectLead);
  const recording = retainedAudio(lead);
  const analysis = shownAnalysis(lead);
  const backing = useSelector(selectBacking);
  const { mix, inShell } = record;

  const engine = useEngineView(services.engine);
  const backingBuffer = engine.backingBuffer;
  const backingPeaks = useMemo(
    () => (backingBuffer === null ? [] : mixedPeaks(Array.from({ length: backingBuffer.numberOfChannels }, (_, index) => backingBuffer.getChannelData(index)))),
    [backingBuffer],
  );
  const song = useSongState({
    backing,
    setBacking: (next: BackingTrack | null) => {
      const value = store.getState().song.mix;
      dispatch({
        type: 'mix/set',
        mix: {
          ...value,
          backing:
            next === null
              ? null
              : { fileName: next.fileName, bytes: next.bytes, ...(next.stagedId === undefined ? {} : { stagedId: next.stagedId }) },
        },
        ...(next === null ? {} : { backingId: next.id }),
      });
    },
    engine,
    offset: mix.offset,
    setOffset: (offset) => setMix((value) => ({ ...value, offset })),
    settings: lead.settings,
    edit: (settings, group) => dispatch({ type: 'lead', action: { type: 'edit', settings, group } }),
    songKey: lead.settings.keyOverride ?? (lead.analysis.kind === 'ready' ? (lead.analysis.analysis.keyCandidates[0]?.key ?? null) : null),
    hasAnalysis: lead.analysis.kind === 'ready',
    guard,
    structure: record.structure,
    updateStructure: (update) => dispatch({ type: 'structure/set', structure: update(store.getState().song.structure) }),
    holdAnalyses: record.singerAudioLoading,
  });
  // One back-end note preview at a time, played by the engine in place of the lead.
  const audition = useNoteAudition(analysis?.analysisId ?? null, lead.settings, previewEnabled(record), engine);
  const leadNotesState = useVocalNotes(inShell ? DesktopService : null, lead, services.lead.getState);
  // Held here, not by the Chain workspace, so an open window outlives a visit to another workspace.
  const pluginWindows = usePluginWindows(engine, setMix);

  // What they report joins the song every enable flag reads.
  const auditionError = audition.status === 'error' ? audition.error : null;
  const detected = song.beats.grid;
  useEffect(() => {
    dispatch({
      type: 'live/reported',
      live: {
        audition: audition.status,
        auditionError,
      },
    });
  }, [audition.status, auditionError, dispatch]);
  // The click follows the detected grid from the next render on, as it did the typed tempo.
  useEffect(() => {
    dispatch({ type: 'beats/detected', beats: detected === null ? null : { bpm: detected.bpm, phase: detected.phase } });
  }, [detected, dispatch]);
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
  return {
    backingPeaks, song, audition, leadNotesState, pluginWindows, savedView, shown,
  };
}
