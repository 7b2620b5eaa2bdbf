// The studio's services, made once for the page's store: the work guard, the lead's part of the
// store, the playback engine, the note preview, the backing's jobs, the lead's note levels, the
// plug-in windows, the singers and harmony voices, the session's persistence, and what the frame
// hands in (the update checks, a new project). Commands and effects reach
// everything through them.
import { createSongState, type SongStateService } from '../../intake/songState';
import { createPersistence, type Persistence, type SessionPlayback } from '../../saving/persistence';
import { DesktopService, shellBridge } from '../../shell';
import type { UpdateHandle } from '../../shell/update/UpdateChecks';
import { createWorkGuard, leadStoreOf, type StudioStore, type WorkGuard } from '../../store';
import { createPluginWindows, type PluginWindowsService } from '../../chain/pluginWindows';
import { createLeadNotes, type LeadNotesService } from '../../correction/leadNotes';
import { createNoteAudition, type NoteAudition } from '../../playback/noteAudition';
import { createPlaybackEngine, type PlaybackService } from '../../playback/PlaybackEngine';
import { createVoiceServices, type VoiceServices } from './voiceServices';

/** What the frame hands the studio on each render: its update checks and the way to a new project. */
export interface LiveParts {
  update: UpdateHandle;
  onNewProject(): void;
}

export interface StudioServices extends VoiceServices {
  store: StudioStore;
  guard: WorkGuard;
  /** The lead's part of the store, in the shape of a store of its own. */
  lead: ReturnType<typeof leadStoreOf>;
  /** The playback engine, made once; it reports its state into the store. */
  engine: PlaybackService;
  /** The lead's note preview, played by the engine; it reports its status into the store. */
  audition: NoteAudition;
  /** The backing, its analyses and the song structure's jobs; they report into the store. */
  songState: SongStateService;
  /** The lead's measured note levels and chosen notes; they report into the store. */
  leadNotes: LeadNotesService;
  /** The plug-in windows, held for the page's life so an open window outlives a visit to another workspace. */
  pluginWindows: PluginWindowsService;
  persistence: Persistence;
  /** Serve mode has no native chooser; its typed-path field is the way in there. */
  hasChooser: boolean;
  /** Grows with each undo or redo of the lead, so an apply started before it lets its result go. */
  editGeneration: { current: number };
  live(): LiveParts;
}

/** What a save and an open need of the engine, read from it as it is at each step. */
function sessionPlayback(engine: PlaybackService): SessionPlayback {
  const state = engine.state();
  return {
    position: engine.commands.currentPosition,
    pause: engine.commands.pause,
    seek: engine.commands.seek,
    playing: state.playing,
    readyAssetId: state.ready ? state.loadedAssetId : null,
    snapshotChain: engine.commands.snapshotChain,
  };
}

/** The engine, telling the store of each change of its state. */
function storeEngine(store: StudioStore): PlaybackService {
  const engine = createPlaybackEngine(() => store.dispatch({ type: 'playback/changed', playback: engine.state() }));
  return engine;
}

export function createStudioServices(store: StudioStore, live: () => LiveParts): StudioServices {
  const guard = createWorkGuard(store);
  const hasChooser = shellBridge()?.dialogs !== undefined;
  const engine = storeEngine(store);
  return {
    store,
    guard,
    lead: leadStoreOf(store),
    engine,
    audition: createNoteAudition(store, engine.commands),
    songState: createSongState(store, engine, guard),
    leadNotes: createLeadNotes(store, DesktopService),
    pluginWindows: createPluginWindows(store, engine),
    persistence: createPersistence({ store, guard, hasChooser, playback: () => sessionPlayback(engine) }),
    hasChooser,
    editGeneration: { current: 0 },
    live,
    ...createVoiceServices(store, guard, engine),
  };
}
