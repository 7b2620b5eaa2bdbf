// The song as one record: everything the page's enable flags and outgoing requests are decided
// from. Selectors in selectors.ts read only this record, so a flag cannot forget a part of it.
import type { NoteGain } from '../domain/audio';
import type { SongStructure } from '../domain/song/state';
import type { LiveMixSettings, PianoView, SessionState } from '../domain/session';
import type { Work } from '../domain/work';

/** What the page knows of one harmony voice while it is made. */
export interface HarmonyVoiceState {
  status: 'waiting' | 'rendering' | 'ready' | 'error';
  rvcStatus: 'rendering' | 'ready' | 'error' | null;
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
  lead: SessionState;
  singers: readonly { id: string; session: SessionState }[];
  /** The singers' audio buffers are still being decoded. */
  singerAudioLoading: boolean;
  mix: LiveMixSettings;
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
