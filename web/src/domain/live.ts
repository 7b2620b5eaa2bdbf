// What the page's live parts report about the song as it is heard: the playback engine, the note
// preview, the harmony voices, the singers' decoded audio, the backing's jobs, the lead's note
// levels and the open plug-in windows. Kept beside the song so every enable flag reads one record;
// the parts that own them report here and nothing else writes.
import type { PeakColumn } from './audio/peaks';
import { initialBackingJobs, type BackingJobs } from './backing/jobs';
import type { HarmonyVoice } from './harmony/voice';
import { initialLeadNotes, type LeadNotes } from './leadNotes';
import { patched } from './patch';
import type { PlaybackAction } from './playback/state';
import type { RvcModelState } from './voice/rvcModel';

/** What the page knows of one harmony voice while it is made. */
export interface HarmonyVoiceState {
  status: 'waiting' | 'rendering' | 'ready' | 'error';
  rvcStatus: 'rendering' | 'ready' | 'error' | null;
  /** The voice's audio once made: its samples, the buffer the engine plays and its peak. */
  samples?: Float32Array | null;
  buffer?: AudioBuffer | null;
  peak?: number;
}

/** A singer's audio as the engine plays it, decoded for the source heard now. */
export interface SingerAudio {
  id: string;
  buffer: AudioBuffer;
  peak: number;
}

/** A singer's audio on the song timeline, with its waveform and the recording or render it was placed from. */
export interface SingerBuffer extends SingerAudio {
  peaks: PeakColumn[];
  /** The recording or render as decoded, before it was placed: its id, its samples and their peak. */
  decoded: { audioId: string; buffer: AudioBuffer; peak: number };
}

export type AuditionStatus = 'idle' | 'preparing' | 'ready' | 'error';

export interface LiveState {
  /** The page runs inside the desktop shell, with a back end to ask. */
  readonly inShell: boolean;
  readonly harmonies: readonly HarmonyVoice[];
  readonly singerAudio: readonly SingerBuffer[];
  /** The singers' audio buffers are still being decoded. */
  readonly singerAudioLoading: boolean;
  /** The back-end note preview: being prepared, ready to play, failed, or none. */
  readonly audition: AuditionStatus;
  readonly auditionError: string | null;
  /** A note preview is playing in place of the lead. */
  readonly previewPlaying: boolean;
  /** When the playing note preview will have been heard to its end (page clock), or null. */
  readonly previewEndsAt: number | null;
  /** The playback engine has the lead loaded, or failed to. */
  readonly engineSettled: boolean;

  // The singers, their audio and the connected RVC voice.
  /** Why the last import or removal of a singer failed; cleared when the next singer operation starts. */
  readonly singerError: string | null;
  /** Why the singers' audio could not be read; cleared when it is read again. */
  readonly singerAudioError: string | null;
  /** The connected RVC voice as last checked; null until it first reports. */
  readonly rvc: RvcModelState | null;
  /** What the backing's load and background analyses report. */
  readonly backingJobs: BackingJobs;
  /** The lead's measured note levels and the notes chosen in its editor. */
  readonly leadNotes: LeadNotes;
  /** The plug-in windows open now, as "{chain key}:{slot id}". */
  readonly pluginWindows: ReadonlySet<string>;
}

export type LiveAction = { type: 'live/reported'; live: Partial<LiveState> } | PlaybackAction;

export const initialLive: LiveState = Object.freeze({
  inShell: false,
  harmonies: [],
  singerAudio: [],
  singerAudioLoading: false,
  audition: 'idle',
  auditionError: null,
  previewPlaying: false,
  previewEndsAt: null,
  engineSettled: false,
  singerError: null,
  singerAudioError: null,
  rvc: null,
  backingJobs: initialBackingJobs,
  leadNotes: initialLeadNotes,
  pluginWindows: new Set<string>(),
});

export function liveReducer(state: LiveState, action: LiveAction): LiveState {
  if (action.type === 'live/reported') return patched(state, action.live);
  if (action.type !== 'playback/changed') return state;
  // What every enable flag reads of the engine follows each of its reports.
  const { playback } = action;
  return patched(state, { engineSettled: playback.ready || playback.error !== null, previewPlaying: playback.auditioningNote, previewEndsAt: playback.auditionEndsAt });
}
