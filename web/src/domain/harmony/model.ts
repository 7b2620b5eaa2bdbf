// Harmony voices as the session keeps them, and the small pure rules that name a voice, turn its
// level into a gain, find where it sings, gate and pan its samples and decide what is audible.
import type { KeyCandidate, MusicalKey, SongMarker, TuningSettings } from '../audio';
import type { FrameSlicer } from '../audio/frameSlicer';

/** A voice-conversion model a native voice is converted through. */
interface HarmonyRvc {
  modelKey: string;
  modelName: string;
}

/** An imported voice's stored file. */
export interface HarmonyFile {
  fileId: string;
  fileName: string;
}

/** One harmony voice of the session; saved as it is. */
export interface HarmonyTrack {
  id: string;
  name: string;
  /** Scale steps for a native voice (+2 a third above); exactly 0 for an imported one. */
  steps: number;
  source?: HarmonyFile;
  levelDb: number;
  pan: number;
  mute: boolean;
  solo: boolean;
  /** Ids of the song sections in which the voice is silent. */
  offSections: string[];
  followChords?: boolean;
  rvc?: HarmonyRvc;
  /** The voice's own effect chain; checked by the chain model's own test. */
  chain?: unknown;
}

interface HarmonyPreset {
  steps: number;
  label: string;
}

/** Every interval choice on the page, in the order shown. */
export const HARMONY_PRESETS: readonly HarmonyPreset[] = [
  { steps: 2, label: 'Third above' },
  { steps: -2, label: 'Third below' },
  { steps: 4, label: 'Fifth above' },
  { steps: -3, label: 'Fourth below' },
  { steps: 3, label: 'Fourth above' },
  { steps: -4, label: 'Fifth below' },
  { steps: 5, label: 'Sixth above' },
  { steps: -5, label: 'Sixth below' },
  { steps: 7, label: 'Octave above' },
  { steps: -7, label: 'Octave below' },
];

export const MAX_HARMONY_TRACKS = 8;
export const SONG_START_SECTION = 'song-start';
/** Markers count this much early: a phrase sung just before a marker belongs to its section. */
const MARKER_TOLERANCE_SECONDS = 0.15;
const GATE_FADE_SECONDS = 0.015;
const PHRASE_WINDOW_SECONDS = 0.01;
const PHRASE_SILENCE = 0.001;
const PHRASE_GAP_SECONDS = 0.08;
const PHRASE_MARGIN_SECONDS = 0.03;
const NEW_PAN = 0.35;
const NEW_LEVEL_DB = -6;
const MAX_NAME = 80;
const MAX_STEPS = 14;
const MAX_OFF_SECTIONS = 513;
const MAX_SECTION_ID = 200;

type HarmonyNoteList = 'harmonyChordNotes' | 'harmonyHoldNotes';

export interface TimeRange {
  start: number;
  end: number;
}

/** Chain validation belongs to the chain model; until it is given, any object passes. */
type ChainCheck = (chain: unknown) => boolean;
const anyObject: ChainCheck = (chain) => isRecord(chain);

const ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
const RVC_KEY_PATTERN = /^rvc1-[0-9a-f]{16}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isText(value: unknown, min: number, max: number): value is string {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}

function inRange(value: unknown, min: number, max: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max;
}

const isId = (value: unknown) => typeof value === 'string' && ID_PATTERN.test(value);

/** An object with exactly these keys, each passing its check. */
function exactRecord(value: unknown, checks: Record<string, (field: unknown) => boolean>): boolean {
  if (!isRecord(value)) return false;
  const keys = Object.keys(value);
  const wanted = Object.keys(checks);
  return keys.length === wanted.length && wanted.every((key) => key in value && checks[key]!(value[key]));
}

const validSource = (value: unknown) =>
  exactRecord(value, { fileId: isId, fileName: (name) => isText(name, 1, 255) });

const validRvc = (value: unknown) =>
  exactRecord(value, {
    modelKey: (key) => typeof key === 'string' && RVC_KEY_PATTERN.test(key),
    modelName: (name) => isText(name, 1, MAX_NAME),
  });

function validTrack(value: unknown, validChain: ChainCheck): value is HarmonyTrack {
  if (!isRecord(value)) return false;
  if (!isId(value.id)) return false;
  if (!isText(value.name, 0, MAX_NAME)) return false;
  if (typeof value.steps !== 'number' || !Number.isInteger(value.steps)) return false;
  const imported = value.source !== undefined;
  if (imported) {
    if (!validSource(value.source) || value.steps !== 0 || value.rvc !== undefined) return false;
  } else if (value.steps === 0 || Math.abs(value.steps) > MAX_STEPS) {
    return false;
  }
  if (!inRange(value.levelDb, -60, 12) || !inRange(value.pan, -1, 1)) return false;
  if (typeof value.mute !== 'boolean' || typeof value.solo !== 'boolean') return false;
  const off = value.offSections;
  if (!Array.isArray(off) || off.length > MAX_OFF_SECTIONS) return false;
  if (!off.every((id) => isText(id, 1, MAX_SECTION_ID))) return false;
  if (value.followChords !== undefined && typeof value.followChords !== 'boolean') return false;
  if (value.rvc !== undefined && !validRvc(value.rvc)) return false;
  if (value.chain !== undefined && !validChain(value.chain)) return false;
  return true;
}

/** True when the value is a valid `harmonies` list: at most eight voices, ids and files unique. */
export function validHarmonyTracks(value: unknown, validChain: ChainCheck = anyObject): value is HarmonyTrack[] {
  if (!Array.isArray(value) || value.length > MAX_HARMONY_TRACKS) return false;
  if (!value.every((track) => validTrack(track, validChain))) return false;
  const tracks = value as HarmonyTrack[];
  const ids = new Set(tracks.map((track) => track.id));
  const files = tracks.flatMap((track) => (track.source === undefined ? [] : [track.source.fileId]));
  return ids.size === tracks.length && new Set(files).size === files.length;
}

/** The preset's label, else the signed steps: "+6 steps", "-9 steps". */
export function harmonyLabel(steps: number): string {
  const preset = HARMONY_PRESETS.find((candidate) => candidate.steps === steps);
  if (preset !== undefined) return preset.label;
  return `${steps > 0 ? '+' : ''}${steps} steps`;
}

/** Successive voices alternate left and right: an even number of panned voices puts the next left. */
function nextPan(tracks: readonly HarmonyTrack[]): number {
  const panned = tracks.filter((track) => track.pan !== 0).length;
  return panned % 2 === 0 ? -NEW_PAN : NEW_PAN;
}

export function newHarmonyTrack(
  tracks: readonly HarmonyTrack[],
  steps: number,
  id: string,
  followChords = false,
): HarmonyTrack {
  return {
    id,
    name: harmonyLabel(steps),
    steps,
    levelDb: NEW_LEVEL_DB,
    pan: nextPan(tracks),
    mute: false,
    solo: false,
    offSections: [],
    followChords,
  };
}

/** The file name without its last extension, cut to 80 characters; "Imported harmony" when empty. */
function importedName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const stem = (dot < 0 ? fileName : fileName.slice(0, dot)).slice(0, MAX_NAME);
  return stem === '' ? 'Imported harmony' : stem;
}

export function newImportedHarmonyTrack(
  tracks: readonly HarmonyTrack[],
  id: string,
  source: HarmonyFile,
): HarmonyTrack {
  return {
    ...newHarmonyTrack(tracks, 2, id),
    name: importedName(source.fileName),
    steps: 0,
    source: { fileId: source.fileId, fileName: source.fileName },
  };
}

export function harmonyName(track: HarmonyTrack): string {
  if (track.name !== '') return track.name;
  if (track.source !== undefined) return track.source.fileName;
  return harmonyLabel(track.steps);
}

/** Linear gain of a level in dB; -60 dB or less is silence. */
export function trackGain(track: { levelDb: number }): number {
  return track.levelDb <= -60 ? 0 : 10 ** (track.levelDb / 20);
}

export function songKey(keyOverride: MusicalKey | null | undefined, candidates: readonly KeyCandidate[]): MusicalKey | null {
  return keyOverride ?? candidates[0]?.key ?? null;
}

/**
 * Adds the note ids to the named list (on) or takes them out of it (off). A note sits in at most
 * one of the two lists, and an empty list is left out of the settings rather than stored empty.
 */
export function toggleHarmonyNotes(
  settings: TuningSettings,
  list: HarmonyNoteList,
  noteIds: readonly string[],
  on: boolean,
): TuningSettings {
  const otherList: HarmonyNoteList = list === 'harmonyChordNotes' ? 'harmonyHoldNotes' : 'harmonyChordNotes';
  const named = new Set(settings[list] ?? []);
  const other = new Set(settings[otherList] ?? []);
  for (const id of noteIds) {
    if (on) {
      named.add(id);
      other.delete(id);
    } else {
      named.delete(id);
    }
  }
  const next: TuningSettings = { ...settings };
  delete next[list];
  delete next[otherList];
  if (named.size > 0) next[list] = [...named];
  if (other.size > 0) next[otherList] = [...other];
  return next;
}

/** The id of the section in force at a time; a marker counts from 0.15 s before it. */
export function sectionAt(markers: readonly SongMarker[], seconds: number): string {
  let found: SongMarker | null = null;
  for (const marker of markers) {
    if (marker.seconds > seconds + MARKER_TOLERANCE_SECONDS) continue;
    if (found === null || marker.seconds >= found.seconds) found = marker;
  }
  return found === null ? SONG_START_SECTION : found.id;
}

/** The ranges in which a voice sings, or null when it sings throughout. */
export function sungRanges(
  markers: readonly SongMarker[],
  offSections: readonly string[],
  duration: number,
): TimeRange[] | null {
  if (offSections.length === 0) return null;
  const off = new Set(offSections);
  const sorted = markers
    .filter((marker) => Number.isFinite(marker.seconds) && marker.seconds <= duration)
    .sort((a, b) => a.seconds - b.seconds);
  const ranges: TimeRange[] = [];
  let start = 0;
  let section = SONG_START_SECTION;
  const close = (end: number) => {
    if (end <= start || off.has(section)) return;
    const last = ranges[ranges.length - 1];
    if (last !== undefined && last.end === start) last.end = end;
    else ranges.push({ start, end });
  };
  for (const marker of sorted) {
    const at = Math.max(0, marker.seconds);
    close(at);
    start = at;
    section = marker.id;
  }
  close(duration);
  if (ranges.length === 1 && ranges[0]!.start === 0 && ranges[0]!.end === duration) return null;
  return ranges;
}

/** The sung phrases of a recording in seconds: loud 10 ms windows, joined across gaps under 80 ms. */
export function soundPhrases(samples: ArrayLike<number>, sampleRate: number): TimeRange[] {
  const window = Math.max(1, Math.round(PHRASE_WINDOW_SECONDS * sampleRate));
  const gap = PHRASE_GAP_SECONDS * sampleRate;
  const phrases: TimeRange[] = [];
  let open: { start: number; end: number } | null = null;
  for (let from = 0; from < samples.length; from += window) {
    const to = Math.min(samples.length, from + window);
    let peak = 0;
    for (let k = from; k < to; k += 1) peak = Math.max(peak, Math.abs(samples[k]!));
    if (peak > PHRASE_SILENCE) {
      if (open === null) open = { start: from, end: to };
      else open.end = to;
    } else if (open !== null && from - open.end >= gap) {
      phrases.push({ start: open.start / sampleRate, end: open.end / sampleRate });
      open = null;
    }
  }
  if (open !== null) phrases.push({ start: open.start / sampleRate, end: open.end / sampleRate });
  return phrases;
}

/**
 * The parts of an imported voice to keep, or null for all. A phrase belongs to the section of its
 * start, and is never cut closer than 0.15 s after its beginning.
 */
export function audibleParts(
  phrases: readonly TimeRange[],
  markers: readonly SongMarker[],
  offSections: readonly string[],
  duration: number,
): TimeRange[] | null {
  if (offSections.length === 0) return null;
  const off = new Set(offSections);
  const times = markers.map((marker) => marker.seconds).filter(Number.isFinite).sort((a, b) => a - b);
  const kept: TimeRange[] = [];
  for (const phrase of phrases) {
    const from = Math.max(0, phrase.start - PHRASE_MARGIN_SECONDS);
    const to = Math.min(duration, phrase.end + PHRASE_MARGIN_SECONDS);
    const cuts = times.filter((time) => time > phrase.start + MARKER_TOLERANCE_SECONDS && time < to);
    cuts.push(to);
    let begin = from;
    for (const cut of cuts) {
      if (!off.has(sectionAt(markers, Math.max(begin, phrase.start)))) {
        const last = kept[kept.length - 1];
        if (last !== undefined && begin <= last.end) last.end = Math.max(last.end, cut);
        else if (cut > begin) kept.push({ start: begin, end: cut });
      }
      begin = cut;
    }
  }
  return kept;
}

/**
 * The gate's gains of frames [from, to) of a `length`-frame voice, written into `gains` from index 0:
 * the highest of the ranges covering a frame, with raised-cosine edges, 0 where none does. Held as
 * 32-bit floats whatever the cut, so any cut gates sample for sample as one pass does.
 */
function gateGains(
  ranges: readonly TimeRange[],
  sampleRate: number,
  fade: number,
  length: number,
  from: number,
  to: number,
  gains: Float32Array,
): void {
  gains.fill(0, 0, to - from);
  for (const range of ranges) {
    const start = Math.max(0, Math.round(range.start * sampleRate));
    const end = Math.min(length, Math.round(range.end * sampleRate));
    const ramp = Math.min(Math.max(1, Math.round(fade * sampleRate)), Math.floor((end - start) / 2));
    const stop = Math.min(end, to);
    for (let k = Math.max(start, from); k < stop; k += 1) {
      const d = Math.min(k - start, end - 1 - k);
      const value = d >= ramp ? 1 : 0.5 - 0.5 * Math.cos((Math.PI * (d + 0.5)) / ramp);
      if (value > gains[k - from]!) gains[k - from] = value;
    }
  }
}

/** The channels multiplied by a gate open inside the ranges, with raised-cosine edges. */
export function gateToRanges(
  channels: readonly Float32Array[],
  sampleRate: number,
  ranges: readonly TimeRange[],
  fade: number = GATE_FADE_SECONDS,
): Float32Array[] {
  const length = channels[0]?.length ?? 0;
  const gain = new Float32Array(length);
  gateGains(ranges, sampleRate, fade, length, 0, length, gain);
  return channels.map((channel) => {
    const out = new Float32Array(channel.length);
    for (let k = 0; k < channel.length; k += 1) out[k] = channel[k]! * (gain[k] ?? 0);
    return out;
  });
}

/**
 * Runs `work` over frames [0, length) in the pieces `slices` cuts, with the gate's gains of each
 * piece from index 0: a sample times its gain is the sample `gateToRanges` gives, however it is cut.
 */
export async function gateSliced(
  length: number,
  sampleRate: number,
  ranges: readonly TimeRange[],
  slices: FrameSlicer,
  work: (from: number, to: number, gains: Float32Array) => void,
  fade: number = GATE_FADE_SECONDS,
): Promise<void> {
  let gains = new Float32Array(0);
  await slices(length, (from, to) => {
    // One scratch piece for the whole run: the pieces are all the same size but the last.
    if (gains.length < to - from) gains = new Float32Array(to - from);
    gateGains(ranges, sampleRate, fade, length, from, to, gains);
    work(from, to, gains);
  });
}

/** The left and right gains of an equal-power pan: both 0.7071 in the centre. */
export function panGains(pan: number): [number, number] {
  const p = (Math.min(1, Math.max(-1, pan)) + 1) / 2;
  return [Math.cos((p * Math.PI) / 2), Math.sin((p * Math.PI) / 2)];
}

/**
 * Adds `source` times each side's gain, then `gain`, into the two channels of `target`, `shift`
 * frames later, over frames [from, to) of the target. The sided sample is rounded to a float
 * first, as a panned copy stores it. One mono source feeds both sides: each sample is read once
 * for the two of them, since this runs for every voice and singer over the whole song.
 */
export function addBothSides(
  target: readonly Float32Array[],
  source: Float32Array,
  [leftSide, rightSide]: readonly [number, number],
  gain: number,
  shift: number,
  from: number,
  to: number,
): void {
  const left = target[0]!;
  const right = target[1]!;
  const start = Math.max(0, -shift, from - shift);
  const last = Math.min(source.length, to - shift);
  const leftEnd = Math.min(last, left.length - shift);
  const rightEnd = Math.min(last, right.length - shift);
  const both = Math.min(leftEnd, rightEnd);
  for (let k = start; k < both; k += 1) {
    const sample = source[k]!;
    left[k + shift] = left[k + shift]! + Math.fround(sample * leftSide) * gain;
    right[k + shift] = right[k + shift]! + Math.fround(sample * rightSide) * gain;
  }
  // Sides of unequal lengths: what one side holds beyond the other.
  addOneSide(left, source, leftSide, gain, shift, Math.max(start, both), leftEnd);
  addOneSide(right, source, rightSide, gain, shift, Math.max(start, both), rightEnd);
}

function addOneSide(out: Float32Array, source: Float32Array, side: number, gain: number, shift: number, from: number, to: number): void {
  for (let k = from; k < to; k += 1) out[k + shift] = out[k + shift]! + Math.fround(source[k]! * side) * gain;
}

/** Equal-power pan: both sides at 0.7071 in the centre. */
export function panMono(samples: ArrayLike<number>, pan: number): [Float32Array, Float32Array] {
  const [leftGain, rightGain] = panGains(pan);
  const left = new Float32Array(samples.length);
  const right = new Float32Array(samples.length);
  for (let k = 0; k < samples.length; k += 1) {
    left[k] = samples[k]! * leftGain;
    right[k] = samples[k]! * rightGain;
  }
  return [left, right];
}

/** The mute and solo flags of the mix that decide audibility. */
export interface AudibilityMix {
  vocalMuted?: boolean;
  vocalSolo?: boolean;
  backingMuted?: boolean;
  backingSolo?: boolean;
}

export interface AudibleVoice {
  id: string;
  mute: boolean;
  solo: boolean;
}

interface Audibility {
  lead: boolean;
  backing: boolean;
  voices: Record<string, boolean>;
  vocalBus: boolean;
}

export function mixAudibility(mix: AudibilityMix, hasBacking: boolean, voices: readonly AudibleVoice[]): Audibility {
  const leadSolo = mix.vocalSolo === true;
  const backingSolo = hasBacking && mix.backingSolo === true;
  const anySolo = leadSolo || backingSolo || voices.some((voice) => voice.solo);
  const audible = (muted: boolean, soloed: boolean) => !muted && (!anySolo || soloed);
  const lead = audible(mix.vocalMuted === true, leadSolo);
  const backing = hasBacking && audible(mix.backingMuted === true, backingSolo);
  const entries: Record<string, boolean> = {};
  for (const voice of voices) entries[voice.id] = audible(voice.mute, voice.solo);
  return { lead, backing, voices: entries, vocalBus: lead || Object.values(entries).some(Boolean) };
}
