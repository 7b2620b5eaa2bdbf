// The song as one record: everything the page's enable flags and outgoing requests are decided
// from. Selectors in selectors.ts read only this record, so a flag cannot forget a part of it.
import type { NoteGain } from '../domain/audio';
import type { SongStructure, SongVocals } from '../domain/song/state';
import type { LiveMixSettings, PianoView } from '../domain/session';
import type { Work } from '../domain/work';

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

export type { SongStructure };

/** The note preview of the lead: the back-end preview and the dragged note volumes. */
export interface PreviewState {
  /** The back-end note preview: being prepared, ready to play, failed, or none. */
  audition: 'idle' | 'preparing' | 'ready' | 'error';
  auditionError: string | null;
  /** A note preview is playing in place of the lead. */
  playing: boolean;
  /** Note volumes while a volume handle is dragged, laid over the stored ones. */
  volume: readonly NoteGain[] | null;
}

/** What the page shows over the song that holds other actions back. */
export interface SongView {
  /** The typed-path dialog or the audio preview dialog. */
  dialogShown: boolean;
  /** The save prompt before New project, Open, close or an update install. */
  confirmShown: boolean;
  exportOpen: boolean;
  /** A save or an open waits on a typed path. */
  pathPrompt: boolean;
}

export interface Song {
  inShell: boolean;
  /** The lead is the song's first vocal; the singers follow it (`leadVocal`, `singerVocals`). */
  vocals: SongVocals;
  /** The singers' audio buffers are still being decoded. */
  singerAudioLoading: boolean;
  singerAudio: readonly SingerAudio[];
  mix: LiveMixSettings;
  /** The backing's bytes under an id that changes with each loaded file. */
  backing: { id: string; bytes: Uint8Array } | null;
  /** The beat grid detected on the backing, on the backing's own timeline. */
  beats: { bpm: number; phase: number } | null;
  harmonies: readonly HarmonyVoiceState[];
  structure: SongStructure;
  /** The roll's saved view without the song structure, which `structure` holds. */
  piano: PianoView | null;
  view: SongView;
  preview: PreviewState;
  /** The playback engine has the lead loaded, or failed to. */
  engineSettled: boolean;
  work: Work | null;
}
