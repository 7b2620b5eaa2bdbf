// The song as heard: the singers' audio, the playback engine fed from the song, the backing and
// song structure, and the note preview the engine plays.
import { useEffect, useMemo } from 'react';
import type { ChainPlayback } from '../chainScreen';
import { mixAudibility } from '../../domain/harmony';
import { useSongState } from '../../intake/songState';
import { engineInputs, selectBeats, selectStructure, previewEnabled, savedPianoView, useSelector } from '../../store';
import { usePlaybackEngine } from '../../playback/PlaybackEngine';
import { useNoteAudition } from '../../playback/noteAudition';
import { usePlayGate } from '../../playback/playGate';
import { mixedPeaks } from '../../domain/audio/peaks';
import type { BeforeSongAudio } from './types';

export function useSongAudio(studio: BeforeSongAudio) {
  const {
    inShell, storeDispatch, studioStore, lead, vocals, dispatch, guard, work, singers, mix, setMix, pianoView, volumePreview,
    backing, setBacking, analysis, dialogsShown, harmonies, harmonyVoices, singerAudio,
  } = studio;
  // Singers follow the same mute and solo rule as the harmony voices.
  const audibility = mixAudibility(mix, mix.backing !== null, [...harmonies, ...singers.tracks]);
  const structure = useSelector(selectStructure);
  const beats = useSelector(selectBeats);
  const engineSong = {
    vocals, mix, harmonies: harmonyVoices, singerAudio: singerAudio.buffers, backing, beats, structure,
    preview: { volume: volumePreview }, work, view: { dialogShown: dialogsShown },
  };
  const engineIn = engineInputs(engineSong);
  const { leadOffSpans, noteGains } = engineIn;
  const engine = usePlaybackEngine(engineIn);
  // The chain screen and the export see the engine's chain side only.
  const chainPlayback: ChainPlayback = engine;
  const backingBuffer = engine.backingBuffer;
  const backingPeaks = useMemo(
    () => (backingBuffer === null ? [] : mixedPeaks(Array.from({ length: backingBuffer.numberOfChannels }, (_, index) => backingBuffer.getChannelData(index)))),
    [backingBuffer],
  );
  const playGate = usePlayGate(engine.playPause, engine.playing, singers.tracks.length > 0, singerAudio);
  const song = useSongState({
    backing,
    setBacking,
    engine,
    offset: mix.offset,
    setOffset: (offset) => setMix((value) => ({ ...value, offset })),
    settings: lead.settings,
    edit: (settings, group) => dispatch({ type: 'edit', settings, group }),
    songKey: lead.settings.keyOverride ?? (lead.analysis.kind === 'ready' ? (lead.analysis.analysis.keyCandidates[0]?.key ?? null) : null),
    hasAnalysis: lead.analysis.kind === 'ready',
    guard,
    structure,
    updateStructure: (update) => storeDispatch({ type: 'structure/set', structure: update(studioStore.getState().song.structure) }),
    holdAnalyses: singerAudio.loading,
  });
  // The click follows the detected grid from the next render on, as it did the typed tempo.
  const detected = song.beats.grid;
  useEffect(() => {
    storeDispatch({ type: 'beats/detected', beats: detected === null ? null : { bpm: detected.bpm, phase: detected.phase } });
  }, [detected, storeDispatch]);
  const savedView = useMemo(() => savedPianoView({ piano: pianoView, structure }), [pianoView, structure]);
  // One back-end note preview at a time, played by the engine in place of the lead.
  const audition = useNoteAudition(
    analysis?.analysisId ?? null,
    lead.settings,
    previewEnabled({ inShell, vocals, mix, work, harmonies: harmonyVoices }),
    engine,
  );
  return {
    audibility, structure, beats, engineSong, engineIn, leadOffSpans, noteGains, engine, chainPlayback,
    backingBuffer, backingPeaks, playGate, song, detected, savedView, audition,
  };
}
