// One singer beside the lead: a recording of its own with the same session state the lead has,
// its place in the mix and its own roll view.
import type { AudioMetadata, ImplementedFeatures, TuningSettings } from '../audio';
import { sessionReducer } from './reducer';
import { DEFAULT_PIANO_VIEW, type PianoView, type VocalTrackEntry } from './sessionUi';
import { defaultSessionState, defaultSettings, retainedAudio, retainedRender, type SessionState } from './state';

const MAX_NAME = 80;
export const MAX_OFFSET_SECONDS = 600;

/** A typed singer name as stored: at most 80 characters, "Vocal" for a blank one. */
export function singerNameOf(typed: string): string {
  const name = typed.slice(0, MAX_NAME);
  return name.trim() === '' ? 'Vocal' : name;
}

export interface VocalTrack {
  id: string;
  name: string;
  levelDb: number;
  pan: number;
  mute: boolean;
  solo: boolean;
  offsetSeconds: number;
  session: SessionState;
  piano: PianoView;
}

export type VocalTrackFields = Partial<Pick<VocalTrack, 'name' | 'levelDb' | 'pan' | 'mute' | 'solo' | 'offsetSeconds' | 'piano'>>;

/** The shown name: the file name without its last extension, never blank. */
export function singerName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const stem = (dot < 0 ? fileName : fileName.slice(0, dot)).slice(0, MAX_NAME);
  return stem.trim() === '' ? 'Vocal' : stem;
}

/** A singer starts in the lead's key and beat grid, with default correction and no note edits. */
export function newVocalTrack(
  id: string,
  audio: AudioMetadata,
  capabilities: ImplementedFeatures,
  leadSettings: TuningSettings,
): VocalTrack {
  const imported = sessionReducer(defaultSessionState(capabilities), { type: 'import/succeeded', audio });
  const settings: TuningSettings = {
    ...defaultSettings(),
    keyOverride: leadSettings.keyOverride,
    quantization: leadSettings.quantization,
  };
  return {
    id,
    name: singerName(audio.fileName),
    levelDb: 0,
    pan: 0,
    mute: false,
    solo: false,
    offsetSeconds: 0,
    session: { ...imported, settings },
    piano: DEFAULT_PIANO_VIEW,
  };
}

export function singerDuration(track: VocalTrack): number {
  return retainedAudio(track.session)?.durationSeconds ?? 0;
}

/** The song timeline: the lead and every singer placed at its offset. */
export function songLength(leadSeconds: number, tracks: readonly VocalTrack[]): number {
  return tracks.reduce((longest, track) => Math.max(longest, Math.max(0, track.offsetSeconds + singerDuration(track))), leadSeconds);
}

/** What a save sends for one singer, and what the session keys hold of it. */
export function vocalTrackSaveEntry(track: VocalTrack) {
  const analysis = track.session.analysis;
  return {
    id: track.id,
    assetId: retainedAudio(track.session)?.assetId ?? null,
    analysisId: analysis.kind === 'ready' ? analysis.analysis.analysisId : null,
    renderId: retainedRender(track.session)?.render.renderId ?? null,
  };
}

/** The entry a session stores for one singer: its record without the live state. */
export function vocalTrackUiEntry(track: VocalTrack): VocalTrackEntry {
  const { session, ...fields } = track;
  return {
    ...fields,
    settings: session.settings,
    history: session.history,
    renderSettings: retainedRender(session)?.settings ?? null,
  };
}
