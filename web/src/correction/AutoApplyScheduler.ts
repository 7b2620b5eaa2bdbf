// Applies the lead's correction by itself a moment after the settings stop changing: once per
// settings key, never while a pointer is down (a slider drag would otherwise render at every
// pause). A key that was attempted, whatever came of it, waits for another key or "Retry now";
// a run that was declined (other work held the page) leaves its key to be tried again.
import { cleanSettings, type TuningSettings } from '../domain/audio';
import { createCanonicalJson } from '../domain/session';

const AUTO_APPLY_DELAY_MS = 650;

interface AutoApplyScheduler {
  /**
   * Starts the wait afresh, counted from `from` (the page's clock, `performance.now`) when given,
   * else from now; a new key clears the attempted flag.
   */
  update(key: string | null, ready: boolean, run: AutoApplyRun, from?: number | null): void;
  /** Marks `key` as attempted, so the timer does not start it again. */
  attemptedKey(key: string): void;
  cancel(): void;
}

/** Starts the apply; false, now or once known, when it was declined and did not run. */
type AutoApplyRun = () => boolean | void | Promise<boolean | void>;

export function createAutoApplyScheduler(): AutoApplyScheduler {
  let current: string | null = null;
  let attempted = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    update(key, ready, run, from = null) {
      cancel();
      if (key !== current) {
        current = key;
        attempted = false;
      }
      if (!ready || attempted || key === null) return;
      const wait = from === null ? AUTO_APPLY_DELAY_MS : Math.max(0, from + AUTO_APPLY_DELAY_MS - performance.now());
      timer = setTimeout(() => {
        timer = null;
        attempted = true;
        const runKey = key;
        void Promise.resolve(run()).then((ran) => {
          if (ran === false && current === runKey) attempted = false;
        });
      }, wait);
    },
    attemptedKey(key) {
      cancel();
      current = key;
      attempted = true;
    },
    cancel,
  };
}

const canonical = createCanonicalJson();

/**
 * The scheduler's key: the session generation (raised when a session is opened or a new lead is
 * imported), the analysis and the settings as the back end reads them.
 */
export function autoApplyKey(sessionGeneration: number, analysisId: string, settings: TuningSettings): string {
  return canonical([sessionGeneration, analysisId, cleanSettings(settings)]);
}

export interface AutoApplyInputs {
  key: string | null;
  ready: boolean;
  /**
   * Where the wait counts from while ready (the page's clock): the end of a note audition still
   * playing, which the wait need not learn of before it begins; null or absent for now.
   */
  from?: number | null;
}

/**
 * One scheduler for the page's life, told whenever its key or readiness changes or a pointer is
 * pressed or let go. `read` gives the key and readiness as they are now; `subscribe` tells when
 * they may have changed, which starts the wait at once rather than after the page has painted.
 * Returns the scheduler and the function that stops it.
 */
export function startAutoApply(
  read: () => AutoApplyInputs,
  subscribe: (listener: () => void) => () => void,
  run: AutoApplyRun,
): { scheduler: AutoApplyScheduler; stop: () => void } {
  const scheduler = createAutoApplyScheduler();
  let pointerDown = false;
  let told: { key: string | null; ready: boolean; from: number | null } | null = null;
  const tell = () => {
    const { key, ready, from = null } = read();
    const inputs = { key, ready: ready && !pointerDown, from: ready && !pointerDown ? from : null };
    const unchanged =
      told !== null &&
      told.key === inputs.key &&
      told.ready === inputs.ready &&
      // The end of an audition the wait already counts from is no new start, unless it came early.
      (told.from === inputs.from || (inputs.from === null && told.from !== null && told.from <= performance.now()));
    told = inputs;
    if (!unchanged) scheduler.update(inputs.key, inputs.ready, run, inputs.from);
  };
  const press = (down: boolean) => () => {
    pointerDown = down;
    tell();
  };
  const down = press(true);
  const up = press(false);
  window.addEventListener('pointerdown', down, true);
  window.addEventListener('pointerup', up, true);
  window.addEventListener('pointercancel', up, true);
  window.addEventListener('blur', up);
  const stopWatching = subscribe(tell);
  tell();
  const stop = () => {
    stopWatching();
    window.removeEventListener('pointerdown', down, true);
    window.removeEventListener('pointerup', up, true);
    window.removeEventListener('pointercancel', up, true);
    window.removeEventListener('blur', up);
    scheduler.cancel();
  };
  return { scheduler, stop };
}
