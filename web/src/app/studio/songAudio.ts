// The song as heard: the singers' audio, the playback engine fed from the song, the backing and
// song structure, and the note preview the engine plays.
import { useEffect, useMemo } from 'react';
import type { ChainPlayback } from '../chainScreen';
import { mixAudibility } from '../../domain/harmony';
import { useSongState } from '../../intake/songState';
import { engineInputs, previewEnabled, savedPianoView, selectSong, useSelector } from '../../store';
import { usePlaybackEngine } from '../../tracks/PlaybackEngine';
import { useNoteAudition } from '../../tracks/noteAudition';
import { usePlayGate } from '../../tracks/playGate';
import { mixedPeaks } from '../../tracks/waveform';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';

export function useSongAudio(studio: BeforeSongAudio) {
  const {
    storeDispatch, studioStore, lead, dispatch, guard, singers, mix, setMix, pianoView, backing, setBacking, analysis, harmonies,
    singerAudio,
  } = studio;
  // Singers follow the same mute and solo rule as the harmony voices.
  const audibility = mixAudibility(mix, mix.backing !== null, [...harmonies, ...singers.tracks]);
  const record = useSelector(selectSong);
  const { structure, beats } = record;
  const engineIn = engineInputs(record);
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
  const audition = useNoteAudition(analysis?.analysisId ?? null, lead.settings, previewEnabled(record), engine);
  // What the engine and the note preview report joins the song every enable flag reads.
  const engineSettled = engine.ready || engine.error !== null;
  const auditionError = audition.status === 'error' ? audition.error : null;
  useEffect(() => {
    storeDispatch({
      type: 'live/reported',
      live: { engineSettled, previewPlaying: engine.auditioningNote, audition: audition.status, auditionError },
    });
  }, [engineSettled, engine.auditioningNote, audition.status, auditionError, storeDispatch]);
  return {
    audibility, structure, beats, record, engineIn, leadOffSpans, noteGains, engine, chainPlayback,
    backingBuffer, backingPeaks, playGate, song, detected, savedView, audition,
  };
}

/** What the songAudio part reads of the parts before it. */
export type BeforeSongAudio = Pick<StudioAppProps & FrameState & HarmonyVoices, 'inShell' | 'storeDispatch' | 'studioStore' | 'lead' | 'vocals' | 'dispatch' | 'guard' | 'work' | 'singers' | 'mix' | 'setMix' | 'pianoView' | 'volumePreview' | 'backing' | 'setBacking' | 'analysis' | 'dialogsShown' | 'harmonies' | 'harmonyVoices' | 'singerAudio'>;
export type SongAudio = ReturnType<typeof useSongAudio>;
