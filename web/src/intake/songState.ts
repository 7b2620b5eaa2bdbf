// The frame's backing track and song structure in one place: the loaded instrumental and its
// error, the analyses of it, the alignment being listened to, the bar grid's tempo and origin,
// and the chord detection run.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { MusicalKey, SongChord, TuningSettings } from '../domain/audio';
import type { AlignmentSuggestion } from '../domain/backing/alignment';
import { chordsRequest } from '../domain/backing/chordsRequest';
import type { AlignmentPreview } from '../domain/backing/preview';
import type { BarGrid } from '../domain/barGrid';
import type { SongStructure } from '../domain/song/state';
import { songTempo } from '../domain/song/tempo';
import { quantiseChords, quantiseReport, shiftChords, snapTimes, type QuantiseUnit } from '../domain/song/chords';
import { useAlignmentJob, useBackingKey, useBeatGridJob, useChordsJob } from '../tracks/backingJobs';
import type { PlaybackEngine } from '../playback/PlaybackEngine';
import { readBacking, type BackingTrack } from './importWorkflows';
import type { WorkGuard } from '../store/work';
import { useReleased } from '../ui/released';

export { songTempo } from '../domain/song/tempo';

export function useSongState({
  backing, setBacking, engine, offset, setOffset, settings, edit, songKey, hasAnalysis, guard, structure, updateStructure, holdAnalyses = false,
}: {
  /**
   * While on, a newly decoded lead or backing is not yet handed to the background analyses: each
   * starts with song-length copies made on the page's thread, which the singers' loading needs.
   */
  holdAnalyses?: boolean;
  /** Meter, short bars and pickup, held in the studio store. */
  structure: SongStructure;
  updateStructure: (update: (structure: SongStructure) => SongStructure) => void;
  /** Held by the frame, which hands it to the playback engine. */
  backing: BackingTrack | null;
  setBacking: (backing: BackingTrack | null) => void;
  engine: PlaybackEngine;
  hasAnalysis: boolean;
  offset: number;
  setOffset: (offset: number) => void;
  settings: TuningSettings;
  edit: (settings: TuningSettings, group: string) => void;
  songKey: MusicalKey | null;
  guard: WorkGuard;
}) {
  const [backingError, setBackingError] = useState<string | null>(null);
  const [preview, setPreview] = useState<AlignmentPreview | null>(null);
  const { grid, pickupBeats: barOffset } = structure;
  const setGrid = (next: BarGrid) => updateStructure((now) => ({ ...now, grid: next }));
  const setBarOffset = (next: number) => updateStructure((now) => ({ ...now, pickupBeats: next }));
  const analysedVocal = useReleased(engine.originalBuffer, holdAnalyses);
  const analysedBacking = useReleased(engine.backingBuffer, holdAnalyses);
  const alignment = useAlignmentJob(analysedVocal, analysedBacking);
  const backingKey = useBackingKey(analysedBacking);
  const beats = useBeatGridJob(analysedBacking);
  const chordsJob = useChordsJob();
  const tempo = songTempo(settings.quantization, beats.grid, offset);
  const origin = tempo === null ? null : tempo.phase + (barOffset * 60) / tempo.bpm;

  // The settings and edit as of the latest render, for steps that run after a wait.
  const latest = useRef({ settings, edit });
  latest.current = { settings, edit };

  const load = async (path: string) => {
    await guard.runExclusive('backing', 'page', async () => {
      setBackingError(null);
      const outcome = await readBacking(path);
      if ('error' in outcome) {
        setBackingError(outcome.error);
        return;
      }
      setPreview(null);
      setBacking(outcome.backing);
      setOffset(0);
      // Chords belong to the instrumental they were detected on. The settings are read now, so an
      // edit made while the file was read is kept.
      const now = latest.current;
      if (now.settings.chords !== undefined) {
        const { chords: _old, ...rest } = now.settings;
        now.edit(rest, 'chords');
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
    const position = engine.currentPosition();
    setPreview({ before: offset, suggestion, position });
    setOffset(suggestion.offset);
    engine.auditionOffset(suggestion.offset, position);
  };
  const keep = () => setPreview(null);
  const revert = () => {
    if (preview === null) return;
    setOffset(preview.before);
    engine.auditionOffset(preview.before, preview.position);
    setPreview(null);
  };

  // Until both recordings are decoded and a grid exists a run cannot start, and the buttons that
  // ask for one say so rather than swallow the click.
  const canDetectChords = engine.originalBuffer !== null && engine.backingBuffer !== null && tempo !== null;
  const detectChords = useCallback(() => {
    const vocal = engine.originalBuffer;
    const instrumental = engine.backingBuffer;
    if (vocal === null || instrumental === null || tempo === null) return;
    const channels = Array.from({ length: instrumental.numberOfChannels }, (_, i) => instrumental.getChannelData(i));
    const beat = 60 / tempo.bpm;
    const { request, toBacking } = chordsRequest(
      channels, instrumental.sampleRate, vocal.duration, offset,
      { beatSeconds: beat, firstBeat: tempo.phase, beatsPerBar: grid.meter.numerator, firstDownbeat: tempo.phase + barOffset * beat },
      songKey,
    );
    chordsJob.run(request, (chords) => {
      // Back onto the backing's own timeline from where it was detected.
      const { settings: now, edit: commit } = latest.current;
      commit({ ...now, chords: shiftChords(chords as SongChord[], toBacking) }, 'chords');
    });
  }, [engine.originalBuffer, engine.backingBuffer, tempo?.bpm, tempo?.phase, offset, grid.meter.numerator, barOffset, songKey, chordsJob]);

  // Detected once on its own when everything it needs is there and no chords are stored yet.
  const autoTried = useRef<string | null>(null);
  const canAuto = engine.backingReady && hasAnalysis && tempo !== null && settings.chords === undefined && chordsJob.status === 'idle';
  useEffect(() => {
    if (!canAuto || backing === null || autoTried.current === backing.id) return;
    autoTried.current = backing.id;
    detectChords();
  }, [canAuto, backing, detectChords]);

  const shownChords = shiftChords(settings.chords ?? [], offset);
  /** A user's edit of the shown chords, stored back on the backing's own timeline. */
  const changeChords = (chords: SongChord[]) => edit({ ...settings, chords: shiftChords(chords, -offset) }, 'chords');
  const beat = tempo === null || !(tempo.bpm > 0) ? null : { seconds: 60 / tempo.bpm, origin: tempo.phase };
  const quantise =
    tempo === null || origin === null
      ? undefined
      : (unit: QuantiseUnit): string => {
          if (shownChords.length === 0) return '';
          const times = snapTimes(grid, { bpm: tempo.bpm, origin }, unit, shownChords[0]!.start, shownChords[shownChords.length - 1]!.end);
          const outcome = quantiseChords(shownChords, times);
          if (outcome.moved > 0 || outcome.dropped > 0) edit({ ...settings, chords: shiftChords(outcome.chords, -offset) }, 'chords');
          return quantiseReport(outcome, shownChords.length, unit);
        };

  const reset = () => {
    setBacking(null);
    setBackingError(null);
    setPreview(null);
  };

  return {
    backing, backingError, preview, alignment, backingKey, beats, chordsStatus: chordsJob.status, canDetectChords,
    tempo, origin, grid, setGrid, barOffset, setBarOffset,
    shownChords, quantise, changeChords, beat,
    load, remove, changeOffset, listen, keep, revert, detectChords, reset,
  };
}
