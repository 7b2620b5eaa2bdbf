// The one reopening of the last session, once the back end answers.
import { selectLeadRecording, type StudioStore } from '../store';
import type { Persistence } from './persistence';
import { LastSessionStore, pageStorage } from './sessionPaths';

// A store's page reopens at most once, however often its effect is started again.
const reopened = new WeakSet<StudioStore>();

/**
 * Reopens the session the page last saved or opened, the first time the back end is connected,
 * unless the page already has a lead, work, a dialog or a save prompt by then. Returns the
 * function that stops waiting.
 */
export function reopenEffect(store: StudioStore, services: { persistence: Persistence }): () => void {
  const check = () => {
    const state = store.getState();
    if (reopened.has(store) || state.connection.state !== 'ready') return;
    reopened.add(store);
    stop();
    const last = LastSessionStore.read(pageStorage());
    const { pathDialog, previewPath, pendingConfirm } = state.song.view;
    const busy = selectLeadRecording(state) !== null || state.work !== null || pathDialog !== null || previewPath !== null || pendingConfirm !== null;
    if (last === null || busy) return;
    void services.persistence.open(last, true);
  };
  const stop = store.subscribe(check);
  check();
  return stop;
}
