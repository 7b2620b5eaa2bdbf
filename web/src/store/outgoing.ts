// What leaves the page, selected from the song: the playback engine's inputs, the export's and the
// session's page state as a save writes it. Pure: equal songs give equal inputs.
import type { ExportSong } from '../domain/export/inputs';
import { trackGain } from '../domain/harmony';
import {
  DEFAULT_PIANO_VIEW,
  isPianoView,
  retainedAudio,
  retainedRender,
  sessionView,
  singerDuration,
  songLength,
  storedMix,
  vocalTrackUiEntry,
  type PianoView,
  type SessionUi,
} from '../domain/session';
import { leadVocal, singerVocals } from '../domain/song/state';
import { songTempo } from '../domain/song/tempo';
import { LeadOffSections } from '../domain/song/leadOff';
import { liveChains } from './liveChains';
import type { EngineInputs, PlaybackVoice } from '../domain/playback/inputs';
import { engineNoteGains, exportLead, fileWork, leadNotes, savedPianoView } from './selectors';
import type { Song } from './song';

const NO_MARKERS: readonly never[] = [];

/** The song timeline: the lead and every singer placed at its offset. */
export function songSeconds(song: Pick<Song, 'vocals'>): number {
  return songLength(retainedAudio(leadVocal(song))?.durationSeconds ?? 0, singerVocals(song));
}

/** The lead's muted sections, on the song timeline. */
export function leadOffSpans(song: Pick<Song, 'vocals' | 'mix'>) {
  return LeadOffSections(leadNotes(song) ?? [], leadVocal(song).settings.markers ?? NO_MARKERS, song.mix.leadOffSections ?? [], songSeconds(song));
}

/** The click's grid: the song's tempo with bar one where the pickup puts it. */
function clickGrid(song: Pick<Song, 'vocals' | 'mix' | 'structure' | 'beats'>) {
  const tempo = songTempo(leadVocal(song).settings.quantization, song.beats, song.mix.offset);
  if (tempo === null) return null;
  const { grid, pickupBeats } = song.structure;
  return { bpm: tempo.bpm, phaseSeconds: tempo.phase + (pickupBeats * 60) / tempo.bpm, grid };
}

/** The harmony voices and the singers as the engine plays them, harmonies first. */
function engineVoices(song: Pick<Song, 'vocals' | 'mix' | 'harmonies' | 'singerAudio'>): PlaybackVoice[] {
  const harmonies = (song.mix.harmonies ?? []).map((track, index) => {
    const voice = song.harmonies[index];
    return {
      id: track.id, buffer: voice?.buffer ?? null, gain: trackGain(track), pan: track.pan, peak: voice?.peak ?? 0,
      vocal: false, mute: track.mute, solo: track.solo,
    };
  });
  const singers = singerVocals(song).map((track) => {
    const decoded = song.singerAudio.find((entry) => entry.id === track.id);
    return {
      id: track.id, buffer: decoded?.buffer ?? null, gain: trackGain(track), pan: track.pan, peak: decoded?.peak ?? 0,
      vocal: true, mute: track.mute, solo: track.solo,
    };
  });
  return [...harmonies, ...singers];
}

/** Whether the transport may play: the lead playable, no file work, no file dialog shown. */
export function playbackEnabled(song: Pick<Song, 'vocals' | 'work'> & { view: Pick<Song['view'], 'dialogShown'> }): boolean {
  return sessionView(leadVocal(song)).transport.enabled && !fileWork(song) && !song.view.dialogShown;
}

/** What the engine's inputs are selected from: the song without the engine's own state. */
type EngineSong = Pick<Song, 'vocals' | 'mix' | 'harmonies' | 'singerAudio' | 'backing' | 'beats' | 'structure' | 'work'> & {
  preview: Pick<Song['preview'], 'volume'>;
  view: Pick<Song['view'], 'dialogShown'>;
};

/** Everything the playback engine is given. */
export function engineInputs(song: EngineSong): EngineInputs {
  const recording = retainedAudio(leadVocal(song));
  const render = retainedRender(leadVocal(song));
  const names = Object.fromEntries(singerVocals(song).map((track) => [track.id, track.name]));
  return {
    assetId: recording?.assetId ?? null,
    renderId: render?.render.renderId ?? null,
    source: render !== null ? leadVocal(song).review.source : 'original',
    enabled: playbackEnabled(song),
    loop: leadVocal(song).review.loop,
    mix: song.mix,
    durationSeconds: songSeconds(song),
    leadSeconds: recording?.durationSeconds ?? 0,
    sampleRate: recording?.sampleRateHz ?? null,
    grid: clickGrid(song),
    noteGains: engineNoteGains(song),
    voices: engineVoices(song),
    leadOffSpans: leadOffSpans(song),
    backing: song.backing,
    chains: liveChains(song.mix, names),
    markers: leadVocal(song).settings.markers ?? NO_MARKERS,
  };
}

/** The song's part of an export: every vocal, every voice and the mix. */
export function exportInputs(song: Pick<Song, 'vocals' | 'mix' | 'harmonies' | 'backing'>): ExportSong {
  const { mix } = song;
  return {
    lead: exportLead(song),
    // Every voice goes to the export, so one that cannot be mixed in is never left out silently.
    harmonies: (mix.harmonies ?? []).map((track, index) => {
      const voice = song.harmonies[index];
      return {
        id: track.id,
        muted: track.mute,
        levelDb: track.levelDb,
        pan: track.pan,
        voice: {
          status: voice?.status ?? 'waiting',
          samples: voice?.samples ?? null,
          conversion: track.rvc === undefined ? null : (voice?.rvcStatus ?? null),
        },
      };
    }),
    singers: singerVocals(song).map((track) => {
      const render = sessionView(track.session).render;
      return {
        id: track.id,
        name: track.name,
        mute: track.mute,
        levelDb: track.levelDb,
        pan: track.pan,
        offsetSeconds: track.offsetSeconds,
        durationSeconds: singerDuration(track),
        analysisReady: track.session.analysis.kind === 'ready',
        renderCurrent: render.kind === 'current',
        assetId: retainedAudio(track.session)?.assetId ?? null,
        renderId: render.kind === 'current' ? render.render.renderId : null,
      };
    }),
    leadOffSpans: leadOffSpans(song),
    mix: { ...mix, backing: song.backing?.bytes ?? null, effects: mix.effects === undefined ? undefined : { ...mix.effects } },
  };
}

/** What the roll reports for a view that was never changed beyond the stored defaults. */
export const ROLL_DEFAULTS = Object.freeze({
  ruler: 'time' as const,
  meter: Object.freeze({ numerator: 4, denominator: 4 }),
  shortBars: Object.freeze([]) as unknown as [],
  barOffsetBeats: 0,
});

/**
 * The lead roll's view as a save writes it. A view the roll reports outside the recording would
 * make the file unopenable; it is saved as the default view instead. The roll reports its ruler,
 * meter and bar offset once it is shown; a view saved before that carries the same defaults, and
 * an older view's beats per bar is written as the meter it stands for, so neither opening a
 * session nor showing the roll counts as a change.
 */
function writtenPianoView(song: Pick<Song, 'piano' | 'structure'>, durationSeconds: number): PianoView {
  const { beatsPerBar: _older, ...full } = { ...ROLL_DEFAULTS, ...(savedPianoView(song) ?? DEFAULT_PIANO_VIEW) };
  return isPianoView(full, durationSeconds) ? full : { ...ROLL_DEFAULTS, ...DEFAULT_PIANO_VIEW };
}

/**
 * The page's part of the session as a save writes it, with the playhead at `positionSeconds`.
 * The roll's meter, short bars and pickup come from the song structure; the chains' plug-in
 * states are what the mix holds, so a save first writes the live states into it.
 */
export function sessionUi(song: Pick<Song, 'vocals' | 'mix' | 'piano' | 'structure'>, positionSeconds: number): SessionUi {
  const { mix } = song;
  const lead = leadVocal(song);
  const singers = singerVocals(song);
  const duration = retainedAudio(lead)?.durationSeconds ?? 0;
  const view = writtenPianoView(song, duration);
  const ui: SessionUi = {
    settings: lead.settings,
    history: lead.history,
    renderSettings: retainedRender(lead)?.settings ?? null,
    review: { ...lead.review, playing: false, positionSeconds: Math.min(Math.max(0, positionSeconds), songSeconds(song)) },
    piano: view,
    mix: storedMix(mix),
  };
  if (singers.length > 0) ui.vocals = singers.map(vocalTrackUiEntry);
  return ui;
}
