// The page's own part of a session file: what the page writes at every save and the one test a
// stored copy must pass before anything of the current session is touched. A session may come
// from an older page, another machine or a damaged disk, so nothing in it is trusted, clamped or
// defaulted: it is accepted whole (after a few fixed normalisations) or refused with one message.
import type { AudioMetadata, CorrectedAudio, ImplementedFeatures, PitchAnalysis, TuningSettings } from '../audio';
import type { SongMeter } from '../barGrid';
import { effectiveNotes } from '../noteEdits';
import {
  ID_PATTERN,
  isBoolean,
  isIntegerIn,
  isListOf,
  isNumberIn,
  isObject,
  isTextOf,
  optional,
  type Json,
} from './checks';
import { createCanonicalJson } from './canonicalJson';
import { validHarmonyTracks, type HarmonyTrack } from '../harmony/model';
import { DEFAULT_MIX_EFFECTS, isMixEffects, type MixEffects } from './mixEffects';
import { DEFAULT_REVIEW, LEAD_VOCAL, MAX_HISTORY_SNAPSHOTS, defaultSessionState, type EditHistory, type ReviewState, type SessionState } from './state';
import {
  copyChain,
  emptyChain,
  isLegacyPluginSetting,
  legacyChain,
  validateChain,
  type LegacyPluginSetting,
  type PluginChain,
} from '../chain';

export const INVALID_SESSION_MESSAGE =
  'This session contains invalid settings and was not opened. Your current session is unchanged.';

const MAX_STORED_SINGERS = 15;

/** The saved view of one piano roll. */
export interface PianoView {
  time: { start: number; span: number } | null;
  pitch: { low: number; high: number } | null;
  original: boolean;
  corrected: boolean;
  ruler?: 'time' | 'beats';
  beatsPerBar?: number;
  meter?: SongMeter;
  shortBars?: { bar: number; numerator: number; denominator: number }[];
  barOffsetBeats?: number;
}

export const DEFAULT_PIANO_VIEW: PianoView = Object.freeze({ time: null, pitch: null, original: true, corrected: true });

/** The mix parts both forms share. */
export interface MixCommon {
  vocalLevel: number;
  backingLevel: number;
  offset: number;
  vocalMuted?: boolean;
  vocalSolo?: boolean;
  backingMuted?: boolean;
  backingSolo?: boolean;
  metronome?: boolean;
  metronomeLevel?: number;
  effects?: MixEffects;
  chain?: PluginChain;
  instrumentalChain?: PluginChain;
  masterChain?: PluginChain;
  harmonyChain?: PluginChain;
  vocalChains?: Record<string, PluginChain>;
  harmonies?: HarmonyTrack[];
  leadOffSections?: string[];
}

export interface LiveBacking {
  fileName: string;
  bytes: Uint8Array;
  /** The id under which the back end holds these bytes for the next save. */
  stagedId?: string;
}

/** The studio's mix state: the backing with its bytes, and which chains are switched off. */
export interface LiveMixSettings extends MixCommon {
  backing: LiveBacking | null;
  chainBypassed?: Record<string, boolean>;
}

/** The mix as a session file holds it; the backing's bytes travel as a file section. */
interface StoredMixSettings extends MixCommon {
  backingName: string | null;
  /** Read from older files and turned into the vocal chain; never written. */
  vst3?: LegacyPluginSetting;
}

export const INITIAL_MIX: LiveMixSettings = Object.freeze({ backing: null, vocalLevel: 1, backingLevel: 0.15, offset: 0 });

export interface VocalTrackEntry {
  id: string;
  name: string;
  levelDb: number;
  pan: number;
  offsetSeconds: number;
  mute: boolean;
  solo: boolean;
  piano: PianoView;
  settings: TuningSettings;
  history: EditHistory;
  renderSettings: TuningSettings | null;
}

export interface SessionUi {
  vocals?: VocalTrackEntry[];
  settings: TuningSettings;
  history: EditHistory;
  renderSettings: TuningSettings | null;
  review: ReviewState;
  piano: PianoView;
  mix: StoredMixSettings;
}

/** What the page reads of a prepared session's manifest. */
interface ManifestVocal {
  id: string;
  audio: AudioMetadata;
  analysis?: PitchAnalysis | null;
  render?: CorrectedAudio | null;
}

export interface SessionManifestView {
  version?: unknown;
  audio: AudioMetadata;
  analysis?: PitchAnalysis | null;
  render?: CorrectedAudio | null;
  ui: unknown;
  vocals?: ManifestVocal[];
}

/** JSON text with every object's keys sorted; arrays keep their order. */
export function stableJson(value: unknown): string {
  return createCanonicalJson()(value);
}

/**
 * The live mix as a session stores it, with the values never set written as their defaults. A
 * mix with harmony tracks and no bus chain writes the bus as an empty chain: a file without one
 * opens with the lead's chain copied onto the bus, which the harmonies never had here.
 */
export function storedMix(mix: LiveMixSettings): StoredMixSettings {
  const { backing, chainBypassed: _bypassed, ...rest } = mix;
  const bus = (mix.harmonies?.length ?? 0) > 0 && mix.harmonyChain === undefined ? { harmonyChain: emptyChain() } : {};
  return {
    vocalMuted: false,
    vocalSolo: false,
    backingMuted: false,
    backingSolo: false,
    metronome: false,
    metronomeLevel: 0.4,
    effects: DEFAULT_MIX_EFFECTS,
    ...rest,
    ...bus,
    backingName: backing === null ? null : backing.fileName,
  };
}

/** The live mix of an opened session: the older plug-in record becomes the vocal chain. */
export function liveMix(stored: StoredMixSettings, backing: LiveBacking | null): LiveMixSettings {
  const { backingName: _name, vst3, ...rest } = stored;
  const chain = rest.chain ?? (vst3 === undefined ? undefined : legacyChain(vst3));
  return { ...rest, ...(chain === undefined ? {} : { chain }), backing };
}

/**
 * A mix with harmony tracks but no bus chain starts its bus as a copy of the lead's chain, so the
 * harmonies sound like the lead until the user gives them their own.
 */
export function withHarmonyBusChain<Mix extends MixCommon>(mix: Mix): Mix {
  if ((mix.harmonies?.length ?? 0) === 0 || mix.chain === undefined || mix.harmonyChain !== undefined) return mix;
  return { ...mix, harmonyChain: copyChain(mix.chain) };
}

class Invalid extends Error {}

function check(condition: boolean): asserts condition {
  if (!condition) throw new Invalid(INVALID_SESSION_MESSAGE);
}

// ---- Settings --------------------------------------------------------------------------------

const TONICS = new Set(['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);
const SCALES = new Set(['major', 'minor', 'chromatic']);
const QUALITIES = new Set(['maj', 'min', '7', 'maj7', 'm7', 'sus2', 'sus4', 'add9', 'dim']);
const DENOMINATORS = new Set([1, 2, 4, 8, 16, 32]);
const TOLERANCE = 0.000001;

function isSongMeter(value: unknown): value is SongMeter {
  return isObject(value) && isIntegerIn(value.numerator, 1, 32) && DENOMINATORS.has(value.denominator as number);
}

function quarters(meter: SongMeter): number {
  return (meter.numerator * 4) / meter.denominator;
}

function isShortBarList(value: unknown, meter: SongMeter): boolean {
  const bars = new Set<number>();
  return isListOf(value, 512, (item) => {
    if (!isSongMeter(item) || !isObject(item) || !isIntegerIn(item.bar, 1, 1_000_000) || bars.has(item.bar)) return false;
    bars.add(item.bar);
    return quarters(item) < quarters(meter) - 1e-9;
  });
}

export function isMarkerList(value: unknown, length: number): boolean {
  const ids = new Set<string>();
  return isListOf(value, 500, (item) => {
    if (!isObject(item) || !isTextOf(item.id, 1, 100) || ids.has(item.id)) return false;
    ids.add(item.id);
    return isTextOf(item.label, 1, 80) && item.label.trim() !== '' && isNumberIn(item.seconds, 0, length);
  });
}

export function isChordList(value: unknown, length: number): boolean {
  let previousEnd = -60;
  return isListOf(value, 4000, (item) => {
    if (!isObject(item)) return false;
    const { start, end } = item;
    if (typeof start !== 'number' || !Number.isFinite(start) || start < previousEnd - TOLERANCE) return false;
    if (typeof end !== 'number' || !Number.isFinite(end) || end <= start || end > length + 60 + TOLERANCE) return false;
    previousEnd = end;
    return (
      isIntegerIn(item.root, 0, 11) &&
      typeof item.quality === 'string' &&
      QUALITIES.has(item.quality) &&
      optional(item, 'confidence', (confidence) => isNumberIn(confidence, 0, 1))
    );
  });
}

function isKey(value: unknown): boolean {
  return value === null || (isObject(value) && TONICS.has(value.tonic as string) && SCALES.has(value.scale as string));
}

function isVibrato(value: unknown): boolean {
  return (
    isObject(value) &&
    isNumberIn(value.reduction, 0, 1) &&
    optional(value, 'limitCents', (cents) => cents === null || isNumberIn(cents, 10, 200))
  );
}

function isNoteTextList(value: unknown): boolean {
  return isListOf(value, 20_000, (item) => isTextOf(item, 1, 200));
}

interface Recording {
  duration: number;
  analysis: PitchAnalysis | null;
}

/** A per-note list with at most one entry per known note, each passing `test`. */
function perNote(known: Map<string, number>, test: (entry: Json, noteLength: number) => boolean) {
  return (value: unknown) => {
    const seen = new Set<string>();
    return isListOf(value, Number.MAX_SAFE_INTEGER, (entry) => {
      if (!isObject(entry) || typeof entry.noteId !== 'string' || seen.has(entry.noteId)) return false;
      seen.add(entry.noteId);
      const length = known.get(entry.noteId);
      return length !== undefined && test(entry, length);
    });
  };
}

function effectiveLengths(settings: Json, recording: Recording): Map<string, number> | null {
  const analysis = recording.analysis;
  try {
    const notes = effectiveNotes(
      analysis?.notes ?? [],
      analysis?.frames ?? [],
      settings.noteSplits as TuningSettings['noteSplits'],
      settings.noteMerges as TuningSettings['noteMerges'],
    );
    return new Map(notes.map((note) => [note.id, note.endSeconds - note.startSeconds]));
  } catch {
    return null;
  }
}

function isValidSettings(value: unknown, recording: Recording): boolean {
  if (!isObject(value)) return false;
  const d = recording.duration;
  const basics =
    value.profile === 'natural' &&
    isBoolean(value.preserveFormants) &&
    isBoolean(value.preserveVibrato) &&
    isNumberIn(value.correctionAmount, 0, 1) &&
    isNumberIn(value.correctionSpeedMs, 0, 500) &&
    'keyOverride' in value &&
    isKey(value.keyOverride) &&
    optional(value, 'noteSplits', (splits) =>
      isListOf(splits, Number.MAX_SAFE_INTEGER, (split) => isObject(split) && typeof split.noteId === 'string' && isNumberIn(split.atSeconds, 0, d)),
    ) &&
    optional(value, 'noteMerges', (merges) =>
      isListOf(
        merges,
        Number.MAX_SAFE_INTEGER,
        (merge) => isObject(merge) && Array.isArray(merge.noteIds) && merge.noteIds.length === 2 && merge.noteIds.every((id) => typeof id === 'string'),
      ),
    );
  if (!basics) return false;
  const known = effectiveLengths(value, recording);
  if (known === null) return false;
  const overrides = isListOf(value.noteOverrides, Number.MAX_SAFE_INTEGER, (entry) => {
    if (!isObject(entry) || typeof entry.noteId !== 'string' || !known.has(entry.noteId)) return false;
    return entry.mode === 'unchanged' || (entry.mode === 'target' && isIntegerIn(entry.midi, 0, 127));
  });
  return (
    overrides &&
    optional(value, 'markers', (markers) => isMarkerList(markers, d)) &&
    optional(value, 'chords', (chords) => isChordList(chords, d)) &&
    optional(value, 'harmonyChordNotes', isNoteTextList) &&
    optional(value, 'harmonyHoldNotes', isNoteTextList) &&
    optional(value, 'noteGain', perNote(known, (entry) => isNumberIn(entry.gainDb, -12, 12))) &&
    optional(value, 'vibrato', isVibrato) &&
    optional(value, 'noteVibrato', perNote(known, (entry) => isVibrato(entry))) &&
    optional(value, 'vibratoAmount', (amount) => isNumberIn(amount, 0, 1)) &&
    optional(value, 'noteTiming', perNote(known, (entry) => isNumberIn(entry.offsetSeconds, -0.5, 0.5))) &&
    optional(value, 'noteCorrection', perNote(known, (entry) => isNumberIn(entry.amount, 0, 1))) &&
    optional(
      value,
      'noteAttacks',
      perNote(
        known,
        (entry) => isNumberIn(entry.amount, 0, 1) && isNumberIn(entry.shiftCents, -200, 200) && isNumberIn(entry.durationMs, 40, 1500),
      ),
    ) &&
    optional(
      value,
      'noteLengths',
      perNote(known, (entry, length) => isNumberIn(entry.durationSeconds, length / 2 - TOLERANCE, Math.min(d, 2 * length) + TOLERANCE)),
    ) &&
    optional(
      value,
      'quantization',
      (q) =>
        q === null ||
        (isObject(q) &&
          isBoolean(q.enabled) &&
          isNumberIn(q.bpm, 40, 240) &&
          isNumberIn(q.phaseSeconds, -30, 30) &&
          (q.subdivision === 1 || q.subdivision === 2 || q.subdivision === 4) &&
          isNumberIn(q.strength, 0, 1)),
    )
  );
}

// ---- Views, review, mix ------------------------------------------------------------------------

function viewMeter(view: Json): SongMeter {
  if (isSongMeter(view.meter)) return view.meter;
  if (view.beatsPerBar === undefined) return { numerator: 4, denominator: 4 };
  const older = { numerator: view.beatsPerBar as number, denominator: 4 };
  return isSongMeter(older) ? older : { numerator: 4, denominator: 4 };
}

export function isPianoView(value: unknown, duration: number): value is PianoView {
  if (!isObject(value) || !isBoolean(value.original) || !isBoolean(value.corrected)) return false;
  if (!('time' in value) || !('pitch' in value)) return false;
  const { time, pitch } = value;
  const timeValid =
    time === null || (isObject(time) && isNumberIn(time.start, 0, duration) && isNumberIn(time.span, 0.001, Math.max(duration, 0.001)));
  const pitchValid = pitch === null || (isObject(pitch) && isNumberIn(pitch.low, -100, 200) && isNumberIn(pitch.high, pitch.low as number, 300));
  return (
    timeValid &&
    pitchValid &&
    optional(value, 'ruler', (ruler) => ruler === 'time' || ruler === 'beats') &&
    optional(value, 'beatsPerBar', (beats) => isIntegerIn(beats, 1, 12)) &&
    optional(value, 'meter', isSongMeter) &&
    optional(value, 'shortBars', (bars) => isShortBarList(bars, viewMeter(value))) &&
    optional(value, 'barOffsetBeats', (beats) => isIntegerIn(beats, -128, 128))
  );
}

function isReview(value: unknown, songLength: number): boolean {
  if (!isObject(value) || (value.source !== 'original' && value.source !== 'corrected')) return false;
  if (!isNumberIn(value.positionSeconds, 0, songLength) || !('loop' in value)) return false;
  const loop = value.loop;
  return (
    loop === null ||
    (isObject(loop) &&
      isNumberIn(loop.startSeconds, 0, songLength) &&
      isNumberIn(loop.endSeconds, 0, songLength) &&
      loop.endSeconds > loop.startSeconds)
  );
}

function isMix(value: unknown, singerIds: ReadonlySet<string>): value is StoredMixSettings {
  if (!isObject(value)) return false;
  const flag = (key: string) => optional(value, key, isBoolean);
  const chain = (key: string) => optional(value, key, validateChain);
  return (
    isNumberIn(value.vocalLevel, 0, 2) &&
    isNumberIn(value.backingLevel, 0, 1) &&
    isNumberIn(value.offset, -30, 30) &&
    'backingName' in value &&
    (value.backingName === null || typeof value.backingName === 'string') &&
    ['vocalMuted', 'vocalSolo', 'backingMuted', 'backingSolo', 'metronome'].every(flag) &&
    optional(value, 'metronomeLevel', (level) => isNumberIn(level, 0, 1)) &&
    optional(value, 'effects', isMixEffects) &&
    ['chain', 'instrumentalChain', 'masterChain', 'harmonyChain'].every(chain) &&
    optional(
      value,
      'vocalChains',
      (chains) => isObject(chains) && Object.entries(chains).every(([id, stored]) => singerIds.has(id) && validateChain(stored)),
    ) &&
    optional(value, 'harmonies', (tracks) => validHarmonyTracks(tracks, validateChain)) &&
    optional(value, 'leadOffSections', (ids) => isListOf(ids, 513, (id) => isTextOf(id, 1, 200))) &&
    optional(value, 'vst3', isLegacyPluginSetting)
  );
}

// ---- The whole object -------------------------------------------------------------------------

/** Older pages wrote the same vibrato entry twice in a row; such repeats are dropped. */
function repairSnapshot(snapshot: unknown): unknown {
  if (!isObject(snapshot) || !Array.isArray(snapshot.noteVibrato)) return snapshot;
  const last = new Map<string, string>();
  const kept = snapshot.noteVibrato.filter((entry) => {
    if (!isObject(entry) || typeof entry.noteId !== 'string') return true;
    const text = stableJson(entry);
    const repeat = last.get(entry.noteId) === text;
    last.set(entry.noteId, text);
    return !repeat;
  });
  return kept.length === snapshot.noteVibrato.length ? snapshot : { ...snapshot, noteVibrato: kept };
}

interface Subject {
  version: unknown;
  audio: unknown;
  analysis: unknown;
  render: unknown;
  ui: unknown;
  vocals: unknown;
}

function durationOf(audio: unknown): number {
  check(isObject(audio) && isNumberIn(audio.durationSeconds, 0, 600));
  return audio.durationSeconds;
}

function hasRender(render: unknown): boolean {
  return render !== null && render !== undefined;
}

function validateEntry(entry: unknown, vocal: unknown, ids: Set<string>): VocalTrackEntry {
  check(isObject(entry) && isObject(vocal));
  const id = entry.id;
  check(typeof id === 'string' && ID_PATTERN.test(id) && id !== LEAD_VOCAL && !ids.has(id) && id === vocal.id);
  ids.add(id);
  check(isTextOf(entry.name, 1, 80) && entry.name.trim() !== '');
  check(isNumberIn(entry.levelDb, -60, 12) && isNumberIn(entry.pan, -1, 1) && isNumberIn(entry.offsetSeconds, -600, 600));
  check(isBoolean(entry.mute) && isBoolean(entry.solo));
  const rendered = hasRender(vocal.render);
  const own = validate({
    version: 1,
    audio: vocal.audio,
    analysis: vocal.analysis,
    render: vocal.render,
    vocals: undefined,
    ui: {
      settings: entry.settings,
      history: entry.history,
      renderSettings: entry.renderSettings,
      piano: entry.piano,
      review: { source: rendered ? 'corrected' : 'original', playing: false, positionSeconds: 0, loop: null },
      mix: { vocalLevel: 1, backingLevel: 0, offset: 0, backingName: null },
    },
  });
  return {
    ...(entry as unknown as VocalTrackEntry),
    settings: own.settings,
    history: own.history,
    renderSettings: own.renderSettings,
    piano: own.piano,
  };
}

function validate(subject: Subject): SessionUi {
  // 1. The frame of the manifest.
  check(subject.version === 1 && isObject(subject.ui));
  const ui = subject.ui;
  const d = durationOf(subject.audio);
  const render = subject.render;
  check(!hasRender(render) || (isObject(render) && [undefined, 1, 2].includes(render.noteGainEnvelopeVersion as number | undefined)));

  // 2. Singers, each by this same procedure.
  const vocals = subject.vocals ?? [];
  const entries = ui.vocals ?? [];
  check(Array.isArray(vocals) && Array.isArray(entries) && vocals.length === entries.length && vocals.length <= MAX_STORED_SINGERS);
  const ids = new Set<string>();
  const normalised = entries.map((entry, index) => validateEntry(entry, vocals[index], ids));

  // 3. The lead's settings.
  const analysis = isObject(subject.analysis) ? (subject.analysis as unknown as PitchAnalysis) : null;
  const recording = { duration: d, analysis };
  check(isValidSettings(ui.settings, recording));

  // 4 to 6. The history, repaired, then every snapshot; the render's settings.
  const history = ui.history;
  check(isObject(history) && Array.isArray(history.past) && Array.isArray(history.future));
  check(history.past.length + history.future.length <= MAX_HISTORY_SNAPSHOTS);
  const past = history.past.map(repairSnapshot);
  const future = history.future.map(repairSnapshot);
  check(past.every((snapshot) => isValidSettings(snapshot, recording)));
  check(future.every((snapshot) => isValidSettings(snapshot, recording)));
  const rendered = hasRender(render);
  check(rendered ? isValidSettings(ui.renderSettings, recording) : ui.renderSettings === null);

  // 7. The review, on the song's timeline.
  const songSeconds = normalised.reduce((longest, entry, index) => {
    const vocal = vocals[index] as Json;
    const end = entry.offsetSeconds + (vocal.audio as AudioMetadata).durationSeconds;
    return Math.max(longest, Math.max(0, end));
  }, d);
  check(isReview(ui.review, songSeconds));

  // 8. The mix and the lead's view.
  check(isMix(ui.mix, ids));
  check(isPianoView(ui.piano, d));

  // 9. Normalise.
  const anyRender = rendered || vocals.some((vocal) => isObject(vocal) && hasRender(vocal.render));
  const review = ui.review as unknown as ReviewState;
  const mix = ui.mix;
  const result: SessionUi = {
    ...(ui as unknown as SessionUi),
    history: {
      past: past as TuningSettings[],
      future: future as TuningSettings[],
      lastGroup: null,
    },
    review: { ...review, playing: false, source: anyRender ? review.source : 'original' },
    mix: withHarmonyBusChain(mix),
  };
  if (normalised.length > 0) result.vocals = normalised;
  return result;
}

/**
 * The manifest's `ui` checked and normalised, or the one invalid-session error. Only `version`,
 * `audio`, `analysis`, `render`, `ui` and `vocals` are read.
 */
export function validateSessionUi(manifest: unknown): SessionUi {
  try {
    check(isObject(manifest));
    return validate({
      version: manifest.version,
      audio: manifest.audio,
      analysis: manifest.analysis,
      render: manifest.render,
      ui: manifest.ui,
      vocals: manifest.vocals,
    });
  } catch (failure) {
    // A malformed value may also throw on its way through the checks; it is invalid all the same.
    if (failure instanceof Invalid || failure instanceof TypeError) throw new Error(INVALID_SESSION_MESSAGE);
    throw failure;
  }
}

function restoredState(
  capabilities: ImplementedFeatures,
  audio: AudioMetadata,
  analysis: PitchAnalysis | null | undefined,
  render: CorrectedAudio | null | undefined,
  fields: { settings: TuningSettings; history: EditHistory; renderSettings: TuningSettings | null },
  review: ReviewState,
): SessionState {
  return {
    ...defaultSessionState(capabilities),
    source: { kind: 'ready', audio },
    analysis: analysis == null ? { kind: 'none' } : { kind: 'ready', analysis },
    settings: fields.settings,
    history: fields.history,
    render: render == null || fields.renderSettings === null ? { kind: 'none' } : { kind: 'done', render, settings: fields.renderSettings },
    review,
  };
}

/** The lead's state from a manifest and its validated `ui`. */
export function restoreLeadState(manifest: SessionManifestView, ui: SessionUi, capabilities: ImplementedFeatures): SessionState {
  return restoredState(capabilities, manifest.audio, manifest.analysis, manifest.render, ui, ui.review);
}

/** A singer's state from its manifest entry and its validated `ui` entry. */
export function restoreSingerState(vocal: ManifestVocal, entry: VocalTrackEntry, capabilities: ImplementedFeatures): SessionState {
  const review: ReviewState = { ...DEFAULT_REVIEW, source: vocal.render == null ? 'original' : 'corrected' };
  return restoredState(capabilities, vocal.audio, vocal.analysis, vocal.render, entry, review);
}
