// The autosave: its clock, and the one-second driver that saves when the clock says so.
import type { StudioStore } from '../store';
import { autosaveReady, selectLeadRecording, selectSong } from '../store';
import type { Persistence } from './persistence';

const AUTOSAVE_INTERVAL_MS = 180_000;
const AUTOSAVE_POLL_MS = 1_000;

export interface AutosaveClock {
  /** The earliest time (ms) of the next autosave. */
  next: number;
  saved(now: number): void;
  /** Whether to autosave now; a yes moves the next time on by the interval. */
  take(now: number, dirty: boolean, ready: boolean): boolean;
}

export function AutosaveClock(now: number): AutosaveClock {
  const clock: AutosaveClock = {
    next: now + AUTOSAVE_INTERVAL_MS,
    saved(at) {
      clock.next = at + AUTOSAVE_INTERVAL_MS;
    },
    take(at, dirty, ready) {
      if (!dirty || !ready || at < clock.next) return false;
      clock.next = at + AUTOSAVE_INTERVAL_MS;
      return true;
    },
  };
  return clock;
}

export interface AutosaveInputs {
  /** The lead's asset and the session path; null when either is missing. */
  scope: string | null;
  dirty: boolean;
  ready: boolean;
  saveCounter: number;
  save: () => Promise<unknown>;
}

/**
 * Autosaves at the first one-second poll at least three minutes after the latest of the start, a
 * change of recording or file, and the last save or open, while nothing runs, no pointer is held
 * and there are changes; never two at once. `read` gives the inputs as they are now; `subscribe`
 * tells when they may have changed. Returns the function that stops it.
 */
export function startAutosave(
  read: () => AutosaveInputs,
  subscribe: (listener: () => void) => () => void,
  now: () => number = Date.now,
): () => void {
  const clock = AutosaveClock(now());
  let seen = read();
  const stopWatching = subscribe(() => {
    const inputs = read();
    if (inputs.scope !== seen.scope || inputs.saveCounter !== seen.saveCounter) clock.saved(now());
    seen = inputs;
  });
  let pointerHeld = false;
  let running = false;
  const press = () => {
    pointerHeld = true;
  };
  const release = () => {
    pointerHeld = false;
  };
  window.addEventListener('pointerdown', press, true);
  window.addEventListener('pointerup', release, true);
  window.addEventListener('pointercancel', release, true);
  window.addEventListener('blur', release);
  const timer = window.setInterval(() => {
    const current = read();
    if (running || current.scope === null) return;
    if (!clock.take(now(), current.dirty, current.ready && !pointerHeld)) return;
    running = true;
    void current.save().finally(() => {
      running = false;
    });
  }, AUTOSAVE_POLL_MS);
  return () => {
    stopWatching();
    window.clearInterval(timer);
    window.removeEventListener('pointerdown', press, true);
    window.removeEventListener('pointerup', release, true);
    window.removeEventListener('pointercancel', release, true);
    window.removeEventListener('blur', release);
  };
}

/** The autosave of the page's song, driven by what the store holds. */
export function autosaveEffect(store: StudioStore, services: { persistence: Persistence }): () => void {
  const { persistence } = services;
  return startAutosave(() => {
    const state = store.getState();
    const recording = selectLeadRecording(state);
    const { path, saveCounter } = state.sessionFile;
    return {
      scope: recording !== null && path !== null ? `${recording.assetId}:${path}` : null,
      // Read only when the clock asks: the keys are not worked out for every change of the store.
      get dirty() {
        return persistence.autosaveDirty();
      },
      get ready() {
        return autosaveReady(selectSong(store.getState()));
      },
      saveCounter,
      save: () => persistence.save(false, true),
    };
  }, store.subscribe);
}
