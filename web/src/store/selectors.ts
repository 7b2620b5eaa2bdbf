// Pure selectors over the song: every enable flag, status and outgoing request of the page is
// decided here from one record, so no flag can forget a part of the song.
import type { MusicalKey, NoteGain, SungNote } from '../domain/audio';
import type { Connection } from '../domain/connection';
import { correctionProblem, correctionTitle, type GuardInputs } from '../domain/frame';
import { songKey, type HarmonyInput, type LeadFile } from '../domain/harmony';
import { bakedGainRegions } from '../domain/noteGain';
import {
  LEAD_VOCAL,
  effectiveAnalysis,
  retainedAudio,
  retainedRender,
  sessionView,
  shownAnalysis,
  type PianoView,
  type SessionState,
  type VocalTrack,
} from '../domain/session';
import { shiftChords } from '../domain/song/chords';
import type { StudioState } from '../domain/studio';
import { memoOn } from '../domain/memo';
import { leadVocal, restoredStructure, singerVocals, type SongVocals } from '../domain/song/state';
import type { PreviewState, Song } from './song';

export const selectConnection = (state: StudioState): Connection => state.connection;

const PAGE = 'page';

function sessionBusy(state: SessionState): boolean {
  return (
    state.source.kind === 'importing' ||
    state.analysis.kind === 'busy' ||
    state.render.kind === 'busy' ||
    state.exportState.kind === 'busy'
  );
}

// ---- Work ------------------------------------------------------------------------------------

/** A singer's import, analysis, render or removal holds the page. */
function singersWorking(song: Pick<Song, 'work' | 'vocals'>): boolean {
  const owner = song.work?.owner;
  return (owner !== undefined && owner !== LEAD_VOCAL && owner !== PAGE) || singerVocals(song).some((singer) => sessionBusy(singer.session));
}

/** A save, an open, an autosave or an update install. */
export function working(song: Pick<Song, 'work'>): boolean {
  const kind = song.work?.kind;
  return kind === 'session' || kind === 'autosave' || kind === 'install';
}

/** A chooser, a manual save or open, a backing or harmony file being read. */
export function fileWork(song: Pick<Song, 'work'>): boolean {
  const kind = song.work?.kind;
  return kind === 'file-dialog' || kind === 'session' || kind === 'backing' || kind === 'harmony-import';
}

function harmoniesWorking(song: Pick<Song, 'inShell' | 'vocals' | 'mix' | 'harmonies'>): boolean {
  const source = harmonySource(song) !== null;
  return song.harmonies.some(
    (voice) => voice.status === 'rendering' || voice.rvcStatus === 'rendering' || (voice.status === 'waiting' && source),
  );
}

/** The page's own work: any held work, a singer, the lead busy, a note preview being prepared. */
function pageWorking(song: Song): boolean {
  return song.work !== null || singersWorking(song) || sessionBusy(leadVocal(song)) || song.preview.audition === 'preparing';
}

/**
 * Something long is running: any held work, a singer, the lead's import, analysis, render or
 * export, a note preview being prepared, or a harmony voice rendered, converted or waiting for
 * data that is there.
 */
export function operationRunning(song: Song): boolean {
  return pageWorking(song) || harmoniesWorking(song);
}

// ---- Enable flags ----------------------------------------------------------------------------

/** The lead's settings may be changed: tuning offered, an analysis ready, the lead not busy. */
export function tuningEnabled(song: Pick<Song, 'vocals'>): boolean {
  return sessionView(leadVocal(song)).tuningEnabled;
}

/**
 * A dialog or prompt that holds back the automatic apply and autosave. The export dialog is not
 * one: it asks for a current render, and a running export holds the page as work of its own.
 */
function overlayShown(song: Song): boolean {
  return song.view.dialogShown || song.view.confirmShown || song.view.pathPrompt;
}

/**
 * The automatic apply may start but for a note preview playing: the page and the singers idle,
 * tuning enabled, the render not current, no dialog or prompt, no note preview being prepared.
 */
function readyBesidesAudition(song: Song): boolean {
  const render = sessionView(leadVocal(song)).render.kind;
  return (
    tuningEnabled(song) &&
    render !== 'current' &&
    render !== 'rendering' &&
    song.work === null &&
    !singersWorking(song) &&
    !overlayShown(song) &&
    song.preview.audition !== 'preparing'
  );
}

/**
 * Whether the automatic apply's wait may run and from when: from now (`from` null) when it may
 * start; from the moment a playing note preview will have been heard to its end when nothing else
 * holds it, so that the wait begins with the audition's end itself rather than with the report of
 * it, which a busy page takes in late.
 */
export function autoApplyReadiness(song: Song): { ready: boolean; from: number | null } {
  if (!readyBesidesAudition(song)) return NOT_READY;
  if (!song.preview.playing) return READY_NOW;
  return song.preview.endsAt === null ? NOT_READY : { ready: true, from: song.preview.endsAt };
}

const NOT_READY = Object.freeze({ ready: false, from: null });
const READY_NOW = Object.freeze({ ready: true, from: null });

/**
 * The autosave clock may save now: nothing holds the page and no note preview is prepared or
 * playing. A harmony voice being rendered does not count: render_harmony never takes the back
 * end's busy flag, so a save beside it is safe.
 */
export function autosaveReady(song: Song): boolean {
  return song.inShell && !overlayShown(song) && !pageWorking(song) && !song.preview.playing;
}

/** A note preview may be asked for. */
export function previewEnabled(song: Pick<Song, 'inShell' | 'vocals' | 'mix' | 'harmonies' | 'work'>): boolean {
  return tuningEnabled(song) && song.work === null && !singersWorking(song) && !harmoniesWorking(song);
}

/** The inputs of the guards before New project, Open, close and an update install. */
export function guardInputs(song: Song, dirty: boolean, updateInstalling: boolean): GuardInputs {
  return {
    busy: song.work !== null && song.work.kind !== 'install',
    installingUpdate: song.work?.kind === 'install',
    updateInstalling,
    working: working(song),
    fileWork: fileWork(song),
    operationRunning: operationRunning(song),
    dirty,
  };
}

/**
 * Singer rows, the singer panel and editor, and the choice of vocal to edit: usable whenever the
 * page's exclusive work is free, also while harmony voices render beside it.
 */
export function singerControlsEnabled(song: Pick<Song, 'work'>): boolean {
  return song.work === null;
}

// ---- What leaves the page ----------------------------------------------------------------------

/** The lead's notes with the splits, merges and moves of its settings. */
export function leadNotes(song: Pick<Song, 'vocals'>): SungNote[] | null {
  const analysis = shownAnalysis(leadVocal(song));
  return analysis === null ? null : effectiveAnalysis(analysis, leadVocal(song).settings).notes;
}

/** Stored note gains with the dragged ones laid over them. */
export function desiredGains(stored: readonly NoteGain[], preview: readonly NoteGain[] | null): NoteGain[] {
  if (preview === null) return [...stored];
  const dragged = new Map(preview.map((gain) => [gain.noteId, gain]));
  const kept = stored.filter((gain) => !dragged.has(gain.noteId));
  return [...kept, ...preview];
}

// The baked regions walk every note; they are kept per render and analysis, which change seldom.
const bakedCache = new WeakMap<object, { analysis: object; settings: object; base: ReturnType<typeof bakedGainRegions> }>();

function bakedRegions(lead: SessionState) {
  const analysis = shownAnalysis(lead);
  const render = retainedRender(lead);
  if (analysis === null || render === null) return [];
  const cached = bakedCache.get(render.render);
  if (cached !== undefined && cached.analysis === analysis && cached.settings === render.settings) return cached.base;
  const base = bakedGainRegions(effectiveAnalysis(analysis, render.settings).notes, render.settings, render.render, retainedAudio(lead)?.sampleRateHz);
  bakedCache.set(render.render, { analysis, settings: render.settings, base });
  return base;
}

/** The note gains the playback engine bakes into the lead. */
export function engineNoteGains(song: Pick<Song, 'vocals'> & { preview: Pick<PreviewState, 'volume'> }) {
  const render = retainedRender(leadVocal(song));
  return {
    renderId: render?.render.renderId ?? null,
    base: bakedRegions(leadVocal(song)),
    desired: desiredGains(leadVocal(song).settings.noteGain ?? [], song.preview.volume),
    ids: leadNotes(song)?.map((note) => note.id) ?? [],
  };
}

/** The lead as the export reads it: the render only while it is current. */
export function exportLead(song: Pick<Song, 'vocals'>) {
  const recording = retainedAudio(leadVocal(song));
  if (recording === null) return null;
  const render = sessionView(leadVocal(song)).render;
  return {
    assetId: recording.assetId,
    fileName: recording.fileName,
    sampleRateHz: recording.sampleRateHz,
    durationSeconds: recording.durationSeconds,
    renderId: render.kind === 'current' ? render.render.renderId : null,
  };
}

/** The song's key as the lead's roll, chords and harmonies show it: its key, else its first detected one. */
function songKeyOf(song: { vocals: SongVocals }): MusicalKey | null {
  const lead = leadVocal(song);
  return songKey(lead.settings.keyOverride, shownAnalysis(lead)?.keyCandidates ?? []);
}

/**
 * The key a singer's roll shows: its own key when one is set, else the song's. A singer without a
 * key of its own started from a lead without one, so it follows what the page shows for the song,
 * not the key guessed from its own line (a harmony part easily reads as the key a fifth away).
 */
export function singerRollKey(song: { vocals: SongVocals }, singer: VocalTrack): MusicalKey | null {
  return singer.session.settings.keyOverride ?? songKeyOf(song);
}

/**
 * What the harmony voices are rendered from: the current render with the song's chords on the
 * recording's timeline. Chords are stored on the backing's own timeline, so they move by the
 * backing offset.
 */
export function harmonySource(song: Pick<Song, 'inShell' | 'vocals' | 'mix'>): HarmonyInput | null {
  const analysis = shownAnalysis(leadVocal(song));
  const render = retainedRender(leadVocal(song));
  const recording = retainedAudio(leadVocal(song));
  if (!song.inShell || analysis === null || render === null || recording === null) return null;
  const { settings } = leadVocal(song);
  return {
    analysisId: analysis.analysisId,
    renderId: render.render.renderId,
    settings: render.settings,
    key: songKey(render.settings.keyOverride, analysis.keyCandidates),
    sampleRate: recording.sampleRateHz,
    chords: shiftChords(settings.chords ?? [], song.mix.offset),
    chordNotes: settings.harmonyChordNotes ?? [],
    holdNotes: settings.harmonyHoldNotes ?? [],
  };
}

/** The lead recording imported harmony voices are fitted to. */
export function harmonyLead(song: Pick<Song, 'inShell' | 'vocals'>): LeadFile | null {
  const recording = retainedAudio(leadVocal(song));
  if (!song.inShell || recording === null) return null;
  return {
    assetId: recording.assetId,
    sampleRate: recording.sampleRateHz,
    length: Math.round(recording.durationSeconds * recording.sampleRateHz),
  };
}

/** The toolbar's correction status. */
export function correctionStatus(song: Song) {
  const render = sessionView(leadVocal(song)).render;
  const updating =
    singersWorking(song) ||
    song.singerAudioLoading ||
    render.kind === 'rendering' ||
    song.preview.audition === 'preparing' ||
    (retainedAudio(leadVocal(song)) !== null && !song.engineSettled);
  const inputs = { render, notePreviewError: song.preview.auditionError, updating, previewPlaying: song.preview.playing };
  return { problem: correctionProblem(inputs) !== null, updating, title: correctionTitle(inputs) };
}

// ---- The saved view --------------------------------------------------------------------------

/** The roll's view as a session saves it: the song structure comes from the one place it lives. */
export function savedPianoView(song: Pick<Song, 'piano' | 'structure'>): PianoView | null {
  const { grid, pickupBeats } = song.structure;
  const structured = grid.meter.numerator !== 4 || grid.meter.denominator !== 4 || grid.shortBars.length > 0 || pickupBeats !== 0;
  if (song.piano === null && !structured) return null;
  return {
    ...(song.piano ?? { time: null, pitch: null, original: true, corrected: true, ruler: 'time' }),
    meter: grid.meter,
    shortBars: grid.shortBars.map((bar) => ({ ...bar })),
    barOffsetBeats: pickupBeats,
  };
}

const savedViewOf = memoOn<PianoView | null>();
/** The roll's saved view of the store's song; the same object until its view or structure changes. */
export const selectSavedPianoView = (state: StudioState): PianoView | null =>
  savedViewOf([state.song.piano, state.song.structure], () => savedPianoView(state.song));

export { restoredStructure };
