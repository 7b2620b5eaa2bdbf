// The studio's effects: each starts with the page's store and services and returns the function
// that stops it. They keep the song going between actions (the playback engine's inputs, the
// connection, the octave fold, the automatic apply, the autosave, the reopening) and reach the
// commands from the menu and keys.
import { autoApplyKey, startAutoApply } from '../../correction/AutoApplyScheduler';
import { applyCorrection } from '../../correction/workflows';
import { keyAction, menuAction } from '../../domain/frame';
import { autosaveEffect } from '../../saving/autosave';
import { reopenEffect } from '../../saving/reopen';
import { listenToEvent } from '../../shell';
import { CANCEL_GESTURE } from '../../domain/pageEvents';
import { LEAD_VOCAL, retainedAudio, shownAnalysis } from '../../domain/session';
import { leadVocal, singerVocals } from '../../domain/song/state';
import {
  cancelledVocal,
  engineInputs,
  loadAppStatus,
  octaveFoldEffect,
  autoApplyReadiness,
  selectLead,
  selectSong,
  type StudioStore,
} from '../../store';
import type { StudioCommands } from './commands';
import { dialogOpen, isTextTarget } from './frameCommands';
import type { StudioServices } from './services';
import { voiceEffects } from './voiceServices';

type StudioEffect = (store: StudioStore, services: StudioServices, commands: StudioCommands) => () => void;

/**
 * Gives the engine the song as it changes and closes the recording when stopped. The engine's own
 * reports change the store as it updates; those are taken once the update is done, never inside it.
 */
export const playback: StudioEffect = (store, services) => {
  let fed: unknown = null;
  let feeding = false;
  const feed = () => {
    if (feeding) return;
    feeding = true;
    try {
      // Read again after each update: the engine's reports may have changed the song meanwhile.
      for (let song = selectSong(store.getState()); song !== fed; song = selectSong(store.getState())) {
        fed = song;
        services.engine.update(engineInputs(song));
      }
    } finally {
      feeding = false;
    }
  };
  const stop = store.subscribe(feed);
  feed();
  return () => {
    stop();
    services.engine.dispose();
  };
};

/**
 * The services that follow the song: the backing's analyses take the engine's decoded audio, the
 * lead's note levels its analysis, and the note preview ends when its scope moves on.
 */
const following: StudioEffect = (_store, services) => {
  const stops = [services.songState.follow(), services.leadNotes.follow(), services.audition.follow()];
  return () => stops.forEach((stop) => stop());
};

/** An opened session's playhead is applied once the engine has its recording loaded. */
const openedPlayhead: StudioEffect = (store, services) => {
  let waiting = false;
  let stopped = false;
  const check = () => {
    if (waiting || store.getState().sessionFile.pendingSeek === null) return;
    waiting = true;
    // Never inside the engine's own update, whose reports reach the store as it goes.
    queueMicrotask(() => {
      waiting = false;
      if (!stopped) services.persistence.seekWhenLoaded();
    });
  };
  const stop = store.subscribe(check);
  check();
  return () => {
    stopped = true;
    stop();
  };
};

/** The lead's review follows the engine: whether it plays, and where it stopped. */
const review: StudioEffect = (store, services) => {
  let playing: boolean | null = null;
  let stopped = false;
  const check = () => {
    const now = (store.getState().playback ?? services.engine.state()).playing;
    if (now === playing) return;
    playing = now;
    queueMicrotask(() => {
      if (stopped) return;
      services.lead.dispatch({ type: 'review/playing', playing: now });
      services.lead.dispatch({ type: 'review/position', positionSeconds: services.engine.commands.currentPosition() });
    });
  };
  const stop = store.subscribe(check);
  check();
  return () => {
    stopped = true;
    stop();
  };
};

/**
 * Whether the song holds anything the back end loaded for it (a recording, a singer, a backing):
 * once the server accepted another start's token in place of the refused one, that start never
 * held those ids, so the page reloads, as a reload at the new address would, and the last saved
 * session reopens by itself.
 */
function startAfresh(store: StudioStore): boolean {
  const song = selectSong(store.getState());
  const holds = retainedAudio(leadVocal(song)) !== null || singerVocals(song).length > 0 || song.mix.backing !== null;
  if (holds) window.location.reload();
  return holds;
}

/** Asks the back end for its status (again for a new token); the lead takes the features it reports. */
const connection: StudioEffect = (store) =>
  store.getState().live.inShell ? loadAppStatus(store.dispatch, undefined, undefined, () => startAfresh(store)) : () => {};

const octaveFold: StudioEffect = (store) => octaveFoldEffect(store);

const autosave: StudioEffect = (store, services) => autosaveEffect(store, services);

/** Applies the lead's correction by itself a moment after its settings stop changing. */
const autoApply: StudioEffect = (store, _services, commands) => {
  let keyParts: readonly unknown[] = [];
  let key: string | null = null;
  const read = () => {
    const state = store.getState();
    const lead = selectLead(state);
    const analysis = shownAnalysis(lead);
    // The key is worked out again only when what it is made of changes.
    const parts = [state.song.rollGeneration, analysis?.analysisId, lead.settings];
    if (parts.some((part, index) => part !== keyParts[index])) {
      keyParts = parts;
      key = analysis === null ? null : autoApplyKey(state.song.rollGeneration, analysis.analysisId, lead.settings);
    }
    return { key, ...autoApplyReadiness(selectSong(state)) };
  };
  const { scheduler, stop } = startAutoApply(read, store.subscribe, () => applyCorrection(commands.frame));
  commands.scheduler.current = scheduler;
  return stop;
};

/** A gesture cancelled on the lead drops the lead's pending note preview; a singer's leaves it. */
const cancelledPreview: StudioEffect = (_store, services) => {
  const onCancel = (event: Event) => {
    if (cancelledVocal(event) === LEAD_VOCAL) services.audition.cancel();
  };
  window.addEventListener(CANCEL_GESTURE, onCancel);
  return () => window.removeEventListener(CANCEL_GESTURE, onCancel);
};

/** The window's close button and the native menu, in the desktop shell. */
const menu: StudioEffect = (store, _services, commands) => {
  if (!store.getState().live.inShell) return () => {};
  const stopClose = listenToEvent('session-close-requested', () => commands.requestAction('close'));
  const stopMenu = listenToEvent('session-menu', (id) => {
    const action = menuAction(id);
    if (action !== null) commands.run(action);
  });
  return () => {
    stopClose();
    stopMenu();
  };
};

/** The frame's keyboard shortcuts. */
const keys: StudioEffect = (_store, _services, commands) => {
  const onKey = (event: KeyboardEvent) => {
    const action = keyAction(event, { textTarget: isTextTarget(event.target), dialogOpen: dialogOpen() });
    if (action === null) return;
    event.preventDefault();
    if (action !== 'swallow') commands.run(action);
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
};

/** Every effect of the studio; the reopening only for the first frame of the page. */
export function studioEffects(restoreLast: boolean): StudioEffect[] {
  const reopen: StudioEffect = (store, services) => reopenEffect(store, services);
  return [...voiceEffects, playback, following, openedPlayhead, review, connection, octaveFold, autosave, autoApply, cancelledPreview, menu, keys, ...(restoreLast ? [reopen] : [])];
}
