// Content keys of harmony voices, and the choice of the one thing to ask the back end next. A
// voice is kept as long as its key is unchanged, so the keys hold exactly what the back end's
// result depends on: markers, chords no voice uses and other tracks never enter them.
import { PAGE_ONLY_SETTINGS_KEYS, type MusicalKey, type SongChord, type TuningSettings } from '../audio';
import type { HarmonyTrack } from './model';

/** What the lead gives every native voice; present only when a render exists. */
export interface HarmonyInput {
  analysisId: string;
  renderId: string;
  /** The settings the current render was made with. */
  settings: TuningSettings;
  key: MusicalKey | null;
  sampleRate: number;
  /** The song's chords on the recording's timeline. */
  chords: readonly SongChord[];
  chordNotes: readonly string[];
  holdNotes: readonly string[];
}

/** The lead recording every imported voice is fitted to. */
export interface LeadFile {
  assetId: string;
  sampleRate: number;
  /** In samples. */
  length: number;
}

export interface TrackKeys {
  voiceKey: string | null;
  moveKey: string | null;
}

const settingsTexts = new WeakMap<TuningSettings, string>();

/** The settings as JSON without the page-only keys; computed once per settings object. */
export function settingsText(settings: TuningSettings): string {
  let text = settingsTexts.get(settings);
  if (text === undefined) {
    const kept: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(settings)) {
      if (!(PAGE_ONLY_SETTINGS_KEYS as readonly string[]).includes(key)) kept[key] = value;
    }
    text = JSON.stringify(kept);
    settingsTexts.set(settings, text);
  }
  return text;
}

export function chordListText(chords: readonly SongChord[]): string {
  return chords
    .map((chord) => `${chord.start.toFixed(3)}:${chord.end.toFixed(3)}:${chord.root}:${chord.quality}`)
    .join(',');
}

function nativeVoiceKey(input: HarmonyInput, track: HarmonyTrack): string {
  const chords = chordListText(input.chords);
  const key = input.key === null ? '-' : `${input.key.tonic} ${input.key.scale}`;
  const chordNotes = input.chordNotes.length > 0 ? `${chords}|${input.chordNotes.join(',')}` : '';
  return [
    input.analysisId,
    settingsText(input.settings),
    track.rvc === undefined ? 'native' : 'float-rvc',
    key,
    String(track.steps),
    track.followChords === true ? chords : 'scale',
    chordNotes,
    input.holdNotes.join(','),
  ].join('|');
}

function importedVoiceKey(lead: LeadFile, fileId: string): string {
  return ['file', lead.assetId, String(lead.sampleRate), String(lead.length), fileId].join('|');
}

/** Only the settings that decide where the lead's notes lie count for moving an imported voice. */
function moveKey(input: HarmonyInput, voiceKey: string): string {
  const { keyOverride, noteOverrides, noteSplits, noteMerges } = input.settings;
  return [
    voiceKey,
    input.analysisId,
    JSON.stringify([keyOverride, noteOverrides, noteSplits ?? [], noteMerges ?? []]),
    chordListText(input.chords),
    input.chordNotes.join(','),
  ].join('|');
}

export function trackKeys(input: HarmonyInput | null, lead: LeadFile | null, track: HarmonyTrack): TrackKeys {
  if (track.source === undefined) {
    return { voiceKey: input === null ? null : nativeVoiceKey(input, track), moveKey: null };
  }
  const voiceKey = lead === null ? null : importedVoiceKey(lead, track.source.fileId);
  const moves = voiceKey !== null && input !== null && input.chordNotes.length > 0 && input.chords.length > 0;
  return { voiceKey, moveKey: moves ? moveKey(input, voiceKey) : null };
}

/** The recording and analysis a voice belongs to; voices of another scope are never handed out. */
export function scopeKey(input: HarmonyInput | null, lead: LeadFile | null): string {
  const rate = lead?.sampleRate ?? input?.sampleRate;
  return [lead?.assetId ?? '', input?.analysisId ?? '', rate === undefined ? '' : String(rate), lead === null ? '' : String(lead.length)].join('|');
}

type NextRequest =
  | { kind: 'voice'; trackId: string; key: string }
  | { kind: 'move'; trackId: string; key: string }
  | null;

interface SchedulingState {
  tracks: readonly HarmonyTrack[];
  keys: ReadonlyMap<string, TrackKeys>;
  /** Voice keys with a result, and whether that result holds samples. */
  voiceResults: ReadonlyMap<string, boolean>;
  moveResults: ReadonlySet<string>;
  canMove: boolean;
}

/**
 * The next thing to fetch: imported files first (a file is cheap and the voice plays at once),
 * then every voice in track order, then the moves of imported voices.
 */
export function nextRequest(state: SchedulingState): NextRequest {
  const missing = (track: HarmonyTrack) => {
    const key = state.keys.get(track.id)?.voiceKey ?? null;
    return key !== null && !state.voiceResults.has(key);
  };
  const file = state.tracks.find((track) => track.source !== undefined && missing(track));
  const voice = file ?? state.tracks.find(missing);
  if (voice !== undefined) return { kind: 'voice', trackId: voice.id, key: state.keys.get(voice.id)!.voiceKey! };
  if (!state.canMove) return null;
  for (const track of state.tracks) {
    const keys = state.keys.get(track.id);
    if (track.source === undefined || keys?.voiceKey == null || keys.moveKey === null) continue;
    if (state.voiceResults.get(keys.voiceKey) === true && !state.moveResults.has(keys.moveKey)) {
      return { kind: 'move', trackId: track.id, key: keys.moveKey };
    }
  }
  return null;
}
