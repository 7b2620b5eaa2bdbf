// Effects: the calls to the back end that feed the store. Each starts the call, dispatches what
// comes back, and returns a function that drops a late answer once its component has gone.
import { CANCEL_GESTURE } from '../domain/pageEvents';
import { LEAD_VOCAL, createFoldedPitchFollowUp, type FoldedPitchVocal, type SessionAction } from '../domain/session';
import { leadVocal, singerVocals } from '../domain/song/state';
import { DesktopService, isDesktopShell, normaliseError, shellBridge, type DesktopServiceApi, type VareluneBridge } from '../shell';
import type { Dispatch, StudioStore } from './StoreProvider';

/**
 * Asks the back end for its status, and in serve mode follows the token: a refused one (the
 * address is from an earlier start) or none at all is said at once, and one the server accepted
 * asks again. A page that holds work of an earlier start, whose ids the new back end never held
 * (the accepted token replaced one the server refused), starts afresh at the new address instead
 * (`startAfresh` says whether it did).
 */
export function loadAppStatus(
  dispatch: Dispatch,
  service: Pick<DesktopServiceApi, 'status'> = DesktopService,
  bridge: Pick<VareluneBridge, 'watchToken' | 'token'> | undefined = shellBridge(),
  startAfresh: () => boolean = () => false,
): () => void {
  let current = true;
  let asked = 0;
  const ask = () => {
    const call = ++asked;
    const latest = () => current && call === asked;
    service.status().then(
      (status) => latest() && dispatch({ type: 'connection/statusLoaded', status }),
      (failure: unknown) =>
        latest() && dispatch({ type: 'connection/statusFailed', error: normaliseError(failure, 'app_status') }),
    );
  };
  ask();
  const unwatch = bridge?.watchToken?.((refused, renewed) => {
    if (!current) return;
    if (refused) {
      dispatch({ type: bridge.token === undefined ? 'connection/tokenMissing' : 'connection/tokenRefused' });
    } else if (!(renewed && startAfresh())) {
      dispatch({ type: 'connection/tokenChanged' });
      ask();
    }
  });
  return () => {
    current = false;
    unwatch?.();
  };
}

/**
 * The folded-pitch follow-up bound to the back end: run it after every update of the page with
 * the lead's and every singer's state. Outside the desktop shell it never asks.
 */
export function createFoldedPitchEffect(
  service: Pick<DesktopServiceApi, 'foldedPitch'> = DesktopService,
  inShell: () => boolean = isDesktopShell,
): (vocals: readonly FoldedPitchVocal[]) => void {
  return createFoldedPitchFollowUp({ inShell, foldedPitch: (analysisId) => service.foldedPitch(analysisId) });
}

/**
 * The octave-fold follow-up over the page's store: after every change, the lead and then every
 * singer whose analysis is ready and unfolded is asked once for its folded form. The follow-up
 * remembers what it asked, so a vocal analysed by any path (import, open, undo) is never missed.
 */
export function octaveFoldEffect(
  store: StudioStore,
  followUp: (vocals: readonly FoldedPitchVocal[]) => void = createFoldedPitchEffect(),
): () => void {
  const follow = () => {
    const { song } = store.getState();
    followUp([
      { state: leadVocal(song), dispatch: (action: SessionAction) => store.dispatch({ type: 'lead', action }) },
      ...singerVocals(song).map((singer) => ({
        state: singer.session,
        dispatch: (action: SessionAction) => store.dispatch({ type: 'singer', id: singer.id, action }),
      })),
    ]);
  };
  follow();
  return store.subscribe(follow);
}

/**
 * Ends every pointer gesture in progress; `vocal` names the vocal whose edit history moves, so
 * only that vocal's pending note preview is dropped ('lead' or a singer's id).
 */
export function cancelGestures(vocal: string): void {
  window.dispatchEvent(new CustomEvent(CANCEL_GESTURE, { detail: { vocal } }));
}

/** Which vocal a cancel event is for; a plain event is the lead's. */
export function cancelledVocal(event: Event): string {
  const detail = (event as CustomEvent<{ vocal?: unknown } | null>).detail;
  return typeof detail?.vocal === 'string' ? detail.vocal : LEAD_VOCAL;
}
