// Applies the correction by itself a moment after the settings stop changing: once per settings
// key, never while a pointer is down (a slider drag would otherwise render every pause).
import { useEffect, useRef, useState } from 'react';

export const AUTO_APPLY_DELAY_MS = 650;

export function useAutoApplyScheduler(enabled: boolean, key: string | null, apply: () => void): void {
  const applied = useRef<string | null>(null);
  const latest = useRef(apply);
  latest.current = apply;
  const [pointerDown, setPointerDown] = useState(false);

  useEffect(() => {
    const down = () => setPointerDown(true);
    const up = () => setPointerDown(false);
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('pointerup', up, true);
    window.addEventListener('pointercancel', up, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('pointerup', up, true);
      window.removeEventListener('pointercancel', up, true);
    };
  }, []);

  useEffect(() => {
    if (!enabled || pointerDown || key === null || applied.current === key) return;
    const timer = setTimeout(() => {
      applied.current = key;
      latest.current();
    }, AUTO_APPLY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [enabled, pointerDown, key]);
}
