// The song as one record: everything the page's enable flags and outgoing requests are decided
// from. Selectors in selectors.ts read only this record, so a flag cannot forget a part of it; it
// is selected from the store's state, so it never lags what the store holds.
import type { NoteGain } from '../domain/audio';
import type { AuditionStatus, HarmonyVoiceState, SingerAudio } from '../domain/live';
import type { SongBacking, SongStructure, SongVocals } from '../domain/song/state';
import type { LiveMixSettings, PianoView } from '../domain/session';
import type { StudioState } from '../domain/studio';
import type { Work } from '../domain/work';

export type { HarmonyVoiceState, SingerAudio, SongStructure };

/** The note preview of the lead: the back-end preview and the dragged note volumes. */
export interface PreviewState {
  /** The back-end note preview: being prepared, ready to play, failed, or none. */
  audition: AuditionStatus;
  auditionError: string | null;
  /** A note preview is playing in place of the lead. */
  playing: boolean;
  /** When the playing note preview will have been heard to its end (page clock), or null. */
  endsAt: number | null;
  /** Note volumes while a volume handle is dragged, laid over the stored ones. */
  volume: readonly NoteGain[] | null;
}

/** What the page shows over the song that holds other actions back. */
interface SongView {
  /** The typed-path dialog or the audio preview dialog. */
  dialogShown: boolean;
  /** The save prompt before New project, Open, close or an update install. */
  confirmShown: boolean;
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
  backing: Pick<SongBacking, 'id' | 'bytes'> | null;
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

function songOf({ song, live, work, sessionFile }: StudioState): Song {
  const { view } = song;
  return {
    inShell: live.inShell,
    vocals: song.vocals,
    singerAudioLoading: live.singerAudioLoading,
    singerAudio: live.singerAudio,
    mix: song.mix,
    backing: song.backing,
    beats: song.beats,
    harmonies: live.harmonies,
    structure: song.structure,
    piano: song.piano,
    view: {
      dialogShown: view.pathDialog !== null || view.previewPath !== null,
      confirmShown: view.pendingConfirm !== null,
      pathPrompt: sessionFile.pathPrompt !== null,
    },
    preview: { audition: live.audition, auditionError: live.auditionError, playing: live.previewPlaying, endsAt: live.previewEndsAt, volume: song.volumePreview },
    engineSettled: live.engineSettled,
    work,
  };
}

let last: { parts: readonly unknown[]; song: Song } | null = null;

/** The song record of the store's state; the same record while none of its parts changed. */
export function selectSong(state: StudioState): Song {
  const parts = [state.song, state.live, state.work, state.sessionFile.pathPrompt];
  if (last !== null && parts.every((part, index) => part === last!.parts[index])) return last.song;
  const song = songOf(state);
  last = { parts, song };
  return song;
}
