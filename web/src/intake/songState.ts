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
import { patched } from '../domain/patch';
import type { SongStructure } from '../domain/song/state';
import { songTempo } from '../domain/song/tempo';
import { quantiseChords, quantiseReport, shiftChords, snapTimes, type QuantiseUnit } from '../domain/song/chords';
import type { StudioState } from '../domain/studio';
import { createAlignmentJob, createBackingKeyJob, createBeatGridJob, createChordsJob } from '../tracks/backingJobs';
import type { PlaybackService } from '../playback/PlaybackEngine';
import { readBacking, type BackingTrack } from './importWorkflows';
import { channelsOf } from '../song/decodeAudio';
import { selectLead, useSelector, type StudioStore, type WorkGuard } from '../store';
import { releaser } from '../ui/released';

export { songTempo } from '../domain/song/tempo';

function gridOf(state: StudioState) {
  const { settings } = selectLead(state);
  const { live, song, playback } = state;
  const { offset } = song.mix;
  // The typed tempo, else the backing's detected beats moved by its offset.
  const tempo = songTempo(settings.quantization, live.backingJobs.beats.grid, offset);
  const { grid, pickupBeats: barOffset } = song.structure;
  const vocal = playback?.originalBuffer ?? null;
  const instrumental = playback?.backingBuffer ?? null;
  return {
    ...live.backingJobs, backing: song.backing, settings, offset, tempo, grid, barOffset, vocal, instrumental,
    origin: tempo === null ? null : tempo.phase + (barOffset * 60) / tempo.bpm,
    shownChords: shiftChords(settings.chords ?? [], offset),
    beat: tempo === null || !(tempo.bpm > 0) ? null : { seconds: 60 / tempo.bpm, origin: tempo.phase },
    // Until both recordings are decoded and a grid exists a chord run cannot start, and the
    // buttons that ask for one say so rather than swallow the click.
    canDetectChords: vocal !== null && instrumental !== null && tempo !== null,
  };
}

let last: { parts: readonly unknown[]; grid: ReturnType<typeof gridOf> } | null = null;

/** The song's grid, chords and backing jobs as the store holds them; the same record while its parts stay. */
export function songGrid(state: StudioState) {
  const { settings } = selectLead(state);
  const { playback } = state;
  const parts = [settings, state.live.backingJobs, state.song.mix.offset, state.song.structure, state.song.backing, playback?.originalBuffer, playback?.backingBuffer];
  if (last === null || parts.some((part, index) => part !== last!.parts[index])) last = { parts, grid: gridOf(state) };
  return last.grid;
}

/** The key chords are named in: the lead's chosen key, else its first detected one. */
function songKeyOf(state: StudioState) {
  const lead = selectLead(state);
  return lead.settings.keyOverride ?? (lead.analysis.kind === 'ready' ? (lead.analysis.analysis.keyCandidates[0]?.key ?? null) : null);
}

export function createSongState(store: StudioStore, engine: PlaybackService, guard: WorkGuard) {
  const report = (jobs: Partial<BackingJobs>) =>
    store.dispatch({ type: 'live/reported', live: { backingJobs: patched(store.getState().live.backingJobs, jobs) } });
  const alignment = createAlignmentJob((state) => report({ alignment: state }));
  const backingKey = createBackingKeyJob((state) => report({ backingKey: state }));
  const beats = createBeatGridJob((state) => {
    const before = store.getState().live.backingJobs.beats.grid;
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
    const { preview } = now().live.backingJobs;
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
    const { vocal, instrumental, tempo, grid, barOffset, offset } = songGrid(state);
    if (vocal === null || instrumental === null || tempo === null) return;
    const channels = channelsOf(instrumental);
    const beat = 60 / tempo.bpm;
    const { request, toBacking } = chordsRequest(
      channels, instrumental.sampleRate, vocal.duration, offset,
      { beatSeconds: beat, firstBeat: tempo.phase, beatsPerBar: grid.meter.numerator, firstDownbeat: tempo.phase + barOffset * beat },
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
    const { tempo, origin, grid, settings, offset, shownChords: shown } = songGrid(now());
    if (tempo === null || origin === null || shown.length === 0) return '';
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

      const { tempo, settings, chords: running, backing: loaded } = songGrid(state);
      const canAuto =
        (state.playback?.backingReady ?? false) && selectLead(state).analysis.kind === 'ready' && tempo !== null &&
        settings.chords === undefined && running === 'idle';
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
  const grid = useSelector(songGrid);
  return useMemo(
    () => ({
      ...grid, ...service,
      alignment: { ...grid.alignment, ...service.alignment },
      backingKey: { ...grid.backingKey, ...service.backingKey },
      beats: { ...grid.beats, ...service.beats },
      chordsStatus: grid.chords,
      quantise: grid.origin === null ? undefined : service.quantise,
    }),
    [grid, service],
  );
}

export type SongView = ReturnType<typeof useSongView>;
