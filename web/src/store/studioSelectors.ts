// What the frame and its workspaces read of the page beyond one part of the song: each selector
// returns a value already in the state or a primitive, so a component re-renders only when it
// changes.
import type { SongMarker } from '../domain/audio';
import type { Connection } from '../domain/connection';
import { BROWSER_PREVIEW, CONNECTING, EARLIER_START, NO_TOKEN, canAddSinger, connectedStatus, type ShellStatus } from '../domain/frame';
import type { HarmonyTrack } from '../domain/harmony';
import { retainedAudio, retainedRender } from '../domain/session';
import { leadVocal, singerVocals } from '../domain/song/state';
import type { StudioState } from '../domain/studio';
import { playbackEnabled, songSeconds } from './outgoing';
import { fileWork, singerControlsEnabled } from './selectors';
import { selectSong } from './song';

const NO_MARKERS: readonly SongMarker[] = [];
const NO_HARMONIES: readonly HarmonyTrack[] = [];

export const selectInShell = (state: StudioState): boolean => state.live.inShell;
export const selectSessionFile = (state: StudioState) => state.sessionFile;
export const selectAuditionError = (state: StudioState): string | null => state.live.auditionError;
export const selectSongSeconds = (state: StudioState): number => songSeconds(state.song);
export const selectPlaybackEnabled = (state: StudioState): boolean => playbackEnabled(selectSong(state));
export const selectHasCorrected = (state: StudioState): boolean => retainedRender(leadVocal(state.song)) !== null;
/** What the transport plays: the lead's chosen source once there is a correction, else the original. */
export const selectPlaybackSource = (state: StudioState): 'original' | 'corrected' =>
  selectHasCorrected(state) ? leadVocal(state.song).review.source : 'original';
export const selectHarmonyTracks = (state: StudioState): readonly HarmonyTrack[] => state.song.mix.harmonies ?? NO_HARMONIES;
export const selectMarkers = (state: StudioState): readonly SongMarker[] => leadVocal(state.song).settings.markers ?? NO_MARKERS;
/** The singer the roll edits instead of the lead; a removed singer gives the lead back. */
export const selectEditedSinger = (state: StudioState) =>
  singerVocals(state.song).find((track) => track.id === state.song.view.editingSingerId) ?? null;
/** Harmony voices rendering beside the page's work leave the singers usable. */
export const selectSingerBusy = (state: StudioState): boolean => !singerControlsEnabled(state);
export const selectAddEnabled = (state: StudioState): boolean =>
  canAddSinger(retainedAudio(leadVocal(state.song)) !== null, state.work !== null, fileWork(state), singerVocals(state.song).length);

/** The connection status the toolbar shows: a refused cancel is said until a reload. */
export function shellStatusOf(inShell: boolean, connection: Connection, cancelFailure: string | null): ShellStatus {
  if (!inShell) return BROWSER_PREVIEW;
  if (connection.state === 'refused') return EARLIER_START;
  if (connection.state === 'tokenless') return NO_TOKEN;
  if (cancelFailure !== null) return { state: 'error', text: cancelFailure };
  if (connection.state === 'loading') return CONNECTING;
  if (connection.state === 'ready') return connectedStatus(connection.status.version);
  return { state: 'error', text: connection.error.message };
}
