// The frame's backing track and song structure in one place: the loaded instrumental and its
// error, the analyses of it, the alignment being listened to, the bar grid's tempo and origin,
// and the chord detection run. Made once for the page: its jobs report into the store, and its
// commands read the song from the store when they run.
import { useMemo } from 'react';
import type { SongChord, TuningSettings } from '../domain/audio';
import type { AlignmentSuggestion } from '../domain/backing/alignment';
import { chordsRequest } from '../domain/backing/chordsRequest';
import type { BackingJobs } from '../domain/backing/jobs';
import type { BarGrid } from '../domain/barGrid';
import type { SongStructure } from '../domain/song/state';
import { songTempo } from '../domain/song/tempo';
import { quantiseChords, quantiseReport, shiftChords, snapTimes, type QuantiseUnit } from '../domain/song/chords';
import type { StudioState } from '../domain/studio';
import { createAlignmentJob, createBackingKeyJob, createBeatGridJob, createChordsJob } from '../tracks/backingJobs';
import type { PlaybackService } from '../playback/PlaybackEngine';
import { readBacking, type BackingTrack } from './importWorkflows';
import { selectLead, useSelector, type StudioStore, type WorkGuard } from '../store';
import { releaser } from '../ui/released';

export { songTempo } from '../domain/song/tempo';

/** The tempo the song's grid follows: the typed one, else the backing's detected beats moved by its offset. */
export function tempoOf(state: StudioState) {
  return songTempo(selectLead(state).settings.quantization, state.backingJobs.beats.grid, state.song.mix.offset);
}

/**
 * Until both recordings are decoded and a grid exists a chord run cannot start, and the buttons
 * that ask for one say so rather than swallow the click.
 */
export function canDetectChords(state: StudioState): boolean {
  return (state.playback?.originalBuffer ?? null) !== null && (state.playback?.backingBuffer ?? null) !== null && tempoOf(state) !== null;
}

/** The key chords are named in: the lead's chosen key, else its first detected one. */
function songKeyOf(state: StudioState) {
  const lead = selectLead(state);
  return lead.settings.keyOverride ?? (lead.analysis.kind === 'ready' ? (lead.analysis.analysis.keyCandidates[0]?.key ?? null) : null);
}

export function createSongState(store: StudioStore, engine: PlaybackService, guard: WorkGuard) {
  const report = (jobs: Partial<BackingJobs>) => store.dispatch({ type: 'backingJobs/reported', jobs });
  const alignment = createAlignmentJob((state) => report({ alignment: state }));
  const backingKey = createBackingKeyJob((state) => report({ backingKey: state }));
  const beats = createBeatGridJob((state) => {
    const before = store.getState().backingJobs.beats.grid;
    report({ beats: state });
    // The click follows the detected grid, as it did the typed tempo.
    const { grid } = state;
    if (grid !== before) store.dispatch({ type: 'beats/detected', beats: grid === null ? null : { bpm: grid.bpm, phase: grid.phase } });
  });
  const chords = createChordsJob((status) => report({ chords: status }));

  const now = () => store.getState();
  const lead = () => selectLead(now());
  const edit = (settings: TuningSettings, group: string) => store.dispatch({ type: 'lead', action: { type: 'edit', settings, group } });
  const setPreview = (preview: BackingJobs['preview']) => report({ preview });
  const setOffset = (offset: number) => store.dispatch({ type: 'mix/set', mix: { ...now().song.mix, offset } });
  const setBacking = (next: BackingTrack | null) =>
    store.dispatch({
      type: 'mix/set',
      mix: {
        ...now().song.mix,
        backing:
          next === null
            ? null
            : { fileName: next.fileName, bytes: next.bytes, ...(next.stagedId === undefined ? {} : { stagedId: next.stagedId }) },
      },
      ...(next === null ? {} : { backingId: next.id }),
    });
  const updateStructure = (update: (structure: SongStructure) => SongStructure) =>
    store.dispatch({ type: 'structure/set', structure: update(now().song.structure) });

  const load = async (path: string) => {
    await guard.runExclusive('backing', 'page', async () => {
      report({ backingError: null });
      const outcome = await readBacking(path);
      if ('error' in outcome) {
        report({ backingError: outcome.error });
        return;
      }
      setPreview(null);
      setBacking(outcome.backing);
      setOffset(0);
      // Chords belong to the instrumental they were detected on. The settings are read now, so an
      // edit made while the file was read is kept.
      const settings = lead().settings;
      if (settings.chords !== undefined) {
        const { chords: _old, ...rest } = settings;
        edit(rest, 'chords');
      }
    }, undefined);
  };

  const remove = () => {
    setPreview(null);
    setBacking(null);
    setOffset(0);
  };
  const changeOffset = (value: number) => {
    setPreview(null);
    setOffset(value);
  };
  const listen = (suggestion: AlignmentSuggestion) => {
    const position = engine.commands.currentPosition();
    setPreview({ before: now().song.mix.offset, suggestion, position });
    setOffset(suggestion.offset);
    engine.commands.auditionOffset(suggestion.offset, position);
  };
  const keep = () => setPreview(null);
  const revert = () => {
    const { preview } = now().backingJobs;
    if (preview === null) return;
    setOffset(preview.before);
    engine.commands.auditionOffset(preview.before, preview.position);
    setPreview(null);
  };
  const reset = () => {
    setBacking(null);
    report({ backingError: null });
    setPreview(null);
  };

  const detectChords = () => {
    const state = now();
    const vocal = state.playback?.originalBuffer ?? null;
    const instrumental = state.playback?.backingBuffer ?? null;
    const tempo = tempoOf(state);
    if (vocal === null || instrumental === null || tempo === null) return;
    const { grid, pickupBeats } = state.song.structure;
    const channels = Array.from({ length: instrumental.numberOfChannels }, (_, i) => instrumental.getChannelData(i));
    const beat = 60 / tempo.bpm;
    const { request, toBacking } = chordsRequest(
      channels, instrumental.sampleRate, vocal.duration, state.song.mix.offset,
      { beatSeconds: beat, firstBeat: tempo.phase, beatsPerBar: grid.meter.numerator, firstDownbeat: tempo.phase + pickupBeats * beat },
      songKeyOf(state),
    );
    chords.run(request, (found) => {
      // Back onto the backing's own timeline from where it was detected.
      edit({ ...lead().settings, chords: shiftChords(found as SongChord[], toBacking) }, 'chords');
    });
  };

  /** A user's edit of the shown chords, stored back on the backing's own timeline. */
  const changeChords = (shown: SongChord[]) => edit({ ...lead().settings, chords: shiftChords(shown, -now().song.mix.offset) }, 'chords');
  /** Snaps the shown chords to the grid; what it did, for the chords lane to say. */
  const quantise = (unit: QuantiseUnit): string => {
    const state = now();
    const tempo = tempoOf(state);
    const { grid, pickupBeats } = state.song.structure;
    const { settings } = selectLead(state);
    const offset = state.song.mix.offset;
    const shown = shiftChords(settings.chords ?? [], offset);
    if (tempo === null || shown.length === 0) return '';
    const origin = tempo.phase + (pickupBeats * 60) / tempo.bpm;
    const times = snapTimes(grid, { bpm: tempo.bpm, origin }, unit, shown[0]!.start, shown[shown.length - 1]!.end);
    const outcome = quantiseChords(shown, times);
    if (outcome.moved > 0 || outcome.dropped > 0) edit({ ...settings, chords: shiftChords(outcome.chords, -offset) }, 'chords');
    return quantiseReport(outcome, shown.length, unit);
  };

  /**
   * Hands the engine's decoded lead and backing to the analyses and detects the chords once per
   * backing. While the singers' audio loads, a newly decoded buffer is not handed on yet: each
   * analysis starts with song-length copies made on the page's thread, which the loading needs.
   */
  const follow = () => {
    const releaseVocal = releaser<AudioBuffer>();
    const releaseBacking = releaser<AudioBuffer>();
    let autoTried: string | null = null;
    const check = () => {
      const state = now();
      const hold = state.live.singerAudioLoading;
      const vocal = releaseVocal(state.playback?.originalBuffer ?? null, hold);
      const backing = releaseBacking(state.playback?.backingBuffer ?? null, hold);
      alignment.follow(vocal, backing);
      backingKey.follow(backing);
      beats.follow(backing);

      const { settings, analysis } = selectLead(state);
      const loaded = state.song.backing;
      const canAuto =
        (state.playback?.backingReady ?? false) && analysis.kind === 'ready' && tempoOf(state) !== null &&
        settings.chords === undefined && state.backingJobs.chords === 'idle';
      if (!canAuto || loaded === null || autoTried === loaded.id) return;
      autoTried = loaded.id;
      detectChords();
    };
    check();
    const stop = store.subscribe(check);
    return () => {
      stop();
      alignment.dispose();
      backingKey.dispose();
      beats.dispose();
      chords.dispose();
    };
  };

  return {
    alignment: { detect: alignment.detect, cancel: alignment.cancel },
    backingKey: { detect: backingKey.detect },
    beats: { detect: beats.detect },
    setGrid: (grid: BarGrid) => updateStructure((structure) => ({ ...structure, grid })),
    setBarOffset: (pickupBeats: number) => updateStructure((structure) => ({ ...structure, pickupBeats })),
    load, remove, changeOffset, listen, keep, revert, reset, detectChords, changeChords, quantise, follow,
  };
}

export type SongStateService = ReturnType<typeof createSongState>;

/** The song state as a component reads it: the jobs' reports and the grid from the store, with the service's commands. */
export function useSongView(service: SongStateService) {
  const jobs = useSelector((state) => state.backingJobs);
  const backing = useSelector((state) => state.song.backing);
  const structure = useSelector((state) => state.song.structure);
  const offset = useSelector((state) => state.song.mix.offset);
  const chords = useSelector((state) => selectLead(state).settings.chords);
  const bpm = useSelector((state) => tempoOf(state)?.bpm ?? null);
  const phase = useSelector((state) => tempoOf(state)?.phase ?? null);
  const detectReady = useSelector(canDetectChords);
  return useMemo(() => {
    const tempo = bpm === null || phase === null ? null : { bpm, phase };
    const { grid, pickupBeats: barOffset } = structure;
    const origin = tempo === null ? null : tempo.phase + (barOffset * 60) / tempo.bpm;
    return {
      ...service,
      backing,
      backingError: jobs.backingError,
      preview: jobs.preview,
      alignment: { ...jobs.alignment, ...service.alignment },
      backingKey: { ...jobs.backingKey, ...service.backingKey },
      beats: { ...jobs.beats, ...service.beats },
      chordsStatus: jobs.chords,
      canDetectChords: detectReady,
      tempo,
      origin,
      grid,
      barOffset,
      shownChords: shiftChords(chords ?? [], offset),
      quantise: origin === null ? undefined : service.quantise,
      beat: tempo === null || !(tempo.bpm > 0) ? null : { seconds: 60 / tempo.bpm, origin: tempo.phase },
    };
  }, [service, jobs, backing, structure, offset, chords, bpm, phase, detectReady]);
}

export type SongView = ReturnType<typeof useSongView>;
