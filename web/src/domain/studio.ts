// The page's whole state and the one reducer that changes it; each part keeps its own reducer and
// actions, and the root hands every action to each part.
import { connectionReducer, initialConnection, type Connection, type ConnectionAction } from './connection';
import { exportTimingReducer, type ExportTiming, type ExportTimingAction } from './export/timing';
import { initialLive, liveReducer, type LiveAction, type LiveState } from './live';
import { playbackReducer, type PlaybackAction, type PlaybackState } from './playback/state';
import { initialSessionFile, sessionFileReducer, type SessionFile, type SessionFileAction } from './sessionFile';
import { initialSong, songReducer, type SongAction, type SongState } from './song/state';
import { workReducer, type Work, type WorkAction } from './work';

export interface StudioState {
  readonly connection: Connection;
  /** The long operation holding the page, or null when it is free. */
  readonly work: Work | null;
  readonly song: SongState;
  /** What the engine, the note preview, the harmony voices and the singers' audio report. */
  readonly live: LiveState;
  /** What the playback engine last reported of itself; null before its first report. */
  readonly playback: PlaybackState | null;
  readonly sessionFile: SessionFile;
  /** The last export's steps and times, as the export dialog shows them; null before one starts. */
  readonly exportTiming: ExportTiming | null;
}

export type StudioAction = ConnectionAction | WorkAction | SongAction | LiveAction | PlaybackAction | SessionFileAction | ExportTimingAction;

export const initialStudioState: StudioState = {
  connection: initialConnection,
  work: null,
  song: initialSong,
  live: initialLive,
  playback: null,
  sessionFile: initialSessionFile,
  exportTiming: null,
};

export function studioReducer(state: StudioState, action: StudioAction): StudioState {
  const connection = connectionReducer(state.connection, action as ConnectionAction);
  const work = workReducer(state.work, action as WorkAction);
  // The lead takes the features the back end reports as soon as it answers.
  const songAction: SongAction =
    action.type === 'connection/statusLoaded'
      ? { type: 'lead', action: { type: 'capabilities', implemented: action.status.implemented } }
      : (action as SongAction);
  const song = songReducer(state.song, songAction);
  const live = liveReducer(state.live, action as LiveAction);
  const playback = playbackReducer(state.playback, action as PlaybackAction);
  const sessionFile = sessionFileReducer(state.sessionFile, action as SessionFileAction);
  const exportTiming = exportTimingReducer(state.exportTiming, action as ExportTimingAction);
  // The same object back when nothing changed, so selectors see no change and nothing re-renders.
  return connection === state.connection && work === state.work && song === state.song && live === state.live &&
    playback === state.playback && sessionFile === state.sessionFile && exportTiming === state.exportTiming
    ? state
    : { connection, work, song, live, playback, sessionFile, exportTiming };
}
