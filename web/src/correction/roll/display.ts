// What the roll draws besides its notes (the original and corrected pitch, the ruler's mode and
// its bar grid), restored from the session's saved view, and the whole view reported back to the
// owner once it has rested.
import { useEffect, useMemo, useRef, useState } from 'react';
import { DEFAULT_METER, type ShortBar, type SongMeter } from '../../domain/barGrid';
import type { PianoSavedView } from './rollTypes';
import type { PitchView, RulerMode, TimeView } from './view';

const VIEW_REPORT_MS = 1000;

export interface RollDisplay {
  showOriginal: boolean;
  setShowOriginal: (on: boolean) => void;
  /** Whether the corrected pitch is chosen; it shows only once a render has one. */
  correctedChoice: boolean;
  setCorrectedChoice: (on: boolean) => void;
  ruler: RulerMode;
  setRuler: (mode: RulerMode) => void;
  grid: { meter: SongMeter; shortBars: ShortBar[] };
  barOffset: number;
}

/** The display choices, starting from `saved`; `barOffsetBeats` from the owner wins over the saved one. */
export function useRollDisplay(saved: PianoSavedView | null, barOffsetBeats: number | undefined): RollDisplay {
  const [showOriginal, setShowOriginal] = useState(saved?.original ?? true);
  const [correctedChoice, setCorrectedChoice] = useState(saved?.corrected ?? true);
  const [ruler, setRuler] = useState<RulerMode>(saved?.ruler === 'beats' ? 'beats' : 'time');
  const [barOffsetState] = useState(saved?.barOffsetBeats ?? 0);
  const grid = useMemo(
    () => ({ meter: saved?.meter ?? DEFAULT_METER, shortBars: saved?.shortBars ?? [] }),
    [saved?.meter, saved?.shortBars],
  );
  return {
    showOriginal,
    setShowOriginal,
    correctedChoice,
    setCorrectedChoice,
    ruler,
    setRuler,
    grid,
    barOffset: barOffsetBeats ?? barOffsetState,
  };
}

/**
 * Reports the view once it has rested for a moment: the owner stores it with the session, and a
 * report on every wheel step would redraw the whole frame while the user pans. While the song
 * plays the time span reported is the one from before playback, so following the playhead does
 * not count as a change.
 */
export function useViewReport(
  display: RollDisplay,
  viewport: { timeChoice: TimeView | null; pitchChoice: PitchView | null },
  playing: boolean,
  onViewChange: ((view: PianoSavedView) => void) | undefined,
): void {
  const { showOriginal, correctedChoice, ruler, grid, barOffset } = display;
  const { timeChoice: time, pitchChoice: pitch } = viewport;
  const beforePlay = useRef<TimeView | null>(time);
  if (!playing) beforePlay.current = time;
  const reportedTime = playing ? beforePlay.current : time;
  const reportView = useRef(onViewChange);
  reportView.current = onViewChange;
  const pendingView = useRef<PianoSavedView | null>(null);
  useEffect(() => {
    pendingView.current = {
      time: reportedTime,
      pitch,
      original: showOriginal,
      corrected: correctedChoice,
      ruler,
      meter: grid.meter,
      shortBars: [...grid.shortBars],
      barOffsetBeats: barOffset,
    };
    const timer = setTimeout(() => {
      const view = pendingView.current;
      pendingView.current = null;
      if (view !== null) reportView.current?.(view);
    }, VIEW_REPORT_MS);
    return () => clearTimeout(timer);
  }, [reportedTime, pitch, showOriginal, correctedChoice, ruler, grid, barOffset]);
  // A roll that goes away (another workspace, a new analysis) still hands over its last view.
  useEffect(
    () => () => {
      const view = pendingView.current;
      pendingView.current = null;
      if (view !== null) reportView.current?.(view);
    },
    [],
  );
}
