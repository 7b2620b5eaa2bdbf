// The page's whole state and the one reducer that changes it; each part keeps its own reducer and
// actions, and the root hands every action to each part.
import { backingJobsReducer, initialBackingJobs, type BackingJobs, type BackingJobsAction } from './backing/jobs';
import { NO_WINDOWS, pluginWindowsReducer, type PluginWindowsAction } from './chain/windows';
import { connectionReducer, initialConnection, type Connection, type ConnectionAction } from './connection';
import { exportTimingReducer, type ExportTiming, type ExportTimingAction } from './export/timing';
import { initialLeadNotes, leadNotesReducer, type LeadNotes, type LeadNotesAction } from './leadNotes';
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
  /** What the backing's load and background analyses report. */
  readonly backingJobs: BackingJobs;
  /** The lead's measured note levels and the notes chosen in its editor. */
  readonly leadNotes: LeadNotes;
  /** The plug-in windows open now, as "{chain key}:{slot id}". */
  readonly pluginWindows: ReadonlySet<string>;
}

export type StudioAction = ConnectionAction | WorkAction | SongAction | LiveAction | PlaybackAction | SessionFileAction | ExportTimingAction
  | BackingJobsAction
  | LeadNotesAction
  | PluginWindowsAction;

export const initialStudioState: StudioState = {
  connection: initialConnection,
  work: null,
  song: initialSong,
  live: initialLive,
  playback: null,
  sessionFile: initialSessionFile,
  exportTiming: null,
  backingJobs: initialBackingJobs,
  leadNotes: initialLeadNotes,
  pluginWindows: NO_WINDOWS,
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
  const backingJobs = backingJobsReducer(state.backingJobs, action as BackingJobsAction);
  const leadNotes = leadNotesReducer(state.leadNotes, action as LeadNotesAction);
  const pluginWindows = pluginWindowsReducer(state.pluginWindows, action as PluginWindowsAction);
  // The same object back when nothing changed, so selectors see no change and nothing re-renders.
  return connection === state.connection && work === state.work && song === state.song && live === state.live &&
    playback === state.playback && sessionFile === state.sessionFile && exportTiming === state.exportTiming &&
    backingJobs === state.backingJobs && leadNotes === state.leadNotes && pluginWindows === state.pluginWindows
    ? state
    : { connection, work, song, live, playback, sessionFile, exportTiming, backingJobs, leadNotes, pluginWindows };
}
