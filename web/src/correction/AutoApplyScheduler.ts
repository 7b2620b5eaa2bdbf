// Applies the lead's correction by itself a moment after the settings stop changing: once per
// settings key, never while a pointer is down (a slider drag would otherwise render at every
// pause). A key that was attempted, whatever came of it, waits for another key or "Retry now";
// a run that was declined (other work held the page) leaves its key to be tried again.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { cleanSettings, type TuningSettings } from '../domain/audio';
import { createCanonicalJson } from '../domain/session';

export const AUTO_APPLY_DELAY_MS = 650;

export interface AutoApplyScheduler {
  /** Starts the wait afresh; a new key clears the attempted flag. */
  update(key: string | null, ready: boolean, run: AutoApplyRun): void;
  /** Marks `key` as attempted, so the timer does not start it again. */
  attemptedKey(key: string): void;
  cancel(): void;
}

/** Starts the apply; false, now or once known, when it was declined and did not run. */
export type AutoApplyRun = () => boolean | void | Promise<boolean | void>;

export function createAutoApplyScheduler(): AutoApplyScheduler {
  let current: string | null = null;
  let attempted = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    update(key, ready, run) {
      cancel();
      if (key !== current) {
        current = key;
        attempted = false;
      }
      if (!ready || attempted || key === null) return;
      timer = setTimeout(() => {
        timer = null;
        attempted = true;
        const runKey = key;
        void Promise.resolve(run()).then((ran) => {
          if (ran === false && current === runKey) attempted = false;
        });
      }, AUTO_APPLY_DELAY_MS);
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

/** One scheduler for the page's life, told of every change of key, readiness and pointer. */
export function useAutoApplyScheduler(key: string | null, ready: boolean, run: AutoApplyRun): AutoApplyScheduler {
  const [scheduler] = useState(createAutoApplyScheduler);
  const latest = useRef(run);
  latest.current = run;
  const [stableRun] = useState(() => () => latest.current());
  const [pointerDown, setPointerDown] = useState(false);

  useEffect(() => {
    const down = () => setPointerDown(true);
    const up = () => setPointerDown(false);
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('pointerup', up, true);
    window.addEventListener('pointercancel', up, true);
    window.addEventListener('blur', up);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('pointerup', up, true);
      window.removeEventListener('pointercancel', up, true);
      window.removeEventListener('blur', up);
    };
  }, []);

  // Told as the change commits, not after the frame is painted: the wait counts from the page
  // becoming ready, however long the studio takes to paint what else changed with it.
  useLayoutEffect(() => {
    scheduler.update(key, ready && !pointerDown, stableRun);
  }, [scheduler, key, ready, pointerDown, stableRun]);

  useEffect(() => () => scheduler.cancel(), [scheduler]);
  return scheduler;
}
