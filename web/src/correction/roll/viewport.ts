// The roll's viewport: the stretch of the song and the pitch lanes it shows, changed by its zoom
// buttons, the wheel and pinches on its timeline and the strip above it, and whether it follows the
// playhead while the song plays.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { readFollow, writeFollow } from './follow';
import { RollGestures, type RollView } from './gestures';
import type { NoteLayers } from './noteLayers';
import type { PianoSavedView } from './rollTypes';
import {
  centreTimeView,
  clampPitchView,
  clampTimeView,
  fitPitchView,
  zoomPitchView,
  zoomTimeView,
  type PitchView,
  type TimeView,
} from './view';

function validTime(view: TimeView | null | undefined): TimeView | null {
  return view !== null && view !== undefined && Number.isFinite(view.start) && Number.isFinite(view.span) ? view : null;
}

function validPitch(view: PitchView | null | undefined): PitchView | null {
  return view !== null && view !== undefined && Number.isFinite(view.low) && Number.isFinite(view.high) && view.high >= view.low
    ? view
    : null;
}

interface ViewportInputs {
  saved: PianoSavedView | null;
  /** The song's length; null while nothing is loaded. */
  duration: number | null;
  /** The analysis the plot draws: a new one lays the plot out anew. */
  analysis: unknown;
  /** The lanes the vocal reaches (the widest pitch view), the notes, and the notes as edited for the pitch zoom's centre. */
  layers: Pick<NoteLayers, 'bounds' | 'notes' | 'effective'>;
  positionSeconds: number;
  plot: RefObject<HTMLDivElement | null>;
  timeline: RefObject<HTMLDivElement | null>;
  /** A wheel step or a pinch ends the pointer gesture in progress. */
  onInterrupt: () => void;
}

export interface Viewport {
  /** The shown span and lanes, clamped to the song and the vocal. */
  timeView: TimeView;
  pitch: PitchView;
  lanes: number;
  /** What the user chose; null is the whole song or the vocal's lanes. */
  timeChoice: TimeView | null;
  pitchChoice: PitchView | null;
  setTimeChoice: (view: TimeView | null) => void;
  follow: boolean;
  setFollow: (on: boolean) => void;
  /** The plot's width in CSS pixels as last measured. */
  plotWidth: number;
  songSpan: number;
  wholeSong: boolean;
  zoomTime: (factor: number) => void;
  /** Moves the view to start at `start`, keeping its span; the view stops following. */
  pan: (start: number) => void;
  /** Centres the view on `seconds` when it lies outside. */
  reveal: (seconds: number) => void;
  zoomPitch: (factor: number) => void;
  shiftPitch: (lanes: number) => void;
  setPitchChoice: (view: PitchView | null) => void;
}

export function useRollViewport(inputs: ViewportInputs): Viewport {
  const { saved, duration, analysis, positionSeconds, plot, timeline } = inputs;
  const { bounds, notes, effective } = inputs.layers;
  const [timeChoice, setTimeChoice] = useState<TimeView | null>(() => validTime(saved?.time));
  const [pitchChoice, setPitchChoice] = useState<PitchView | null>(() => validPitch(saved?.pitch));
  const [follow, setFollowState] = useState(readFollow);
  const [plotWidth, setPlotWidth] = useState(900);

  const setFollow = useCallback((on: boolean) => {
    setFollowState(on);
    writeFollow(on);
  }, []);

  const pitch = pitchChoice === null ? bounds : clampPitchView(bounds, pitchChoice.low, pitchChoice.high - pitchChoice.low + 1);
  const timeView = clampTimeView(duration ?? 1, timeChoice?.start ?? 0, timeChoice?.span ?? duration ?? 1);
  const lanes = pitch.high - pitch.low + 1;

  useLayoutEffect(() => {
    const element = plot.current;
    if (element === null || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      const width = element.getBoundingClientRect().width;
      if (width > 0) setPlotWidth(width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [analysis]);

  // ---- Wheel and pinch -----------------------------------------------------------------------
  const applyView = useCallback(
    (next: RollView, current: { time: TimeView }) => {
      if (Math.abs(next.time.span - current.time.span) <= 1e-9 && Math.abs(next.time.start - current.time.start) > 1e-9) {
        setFollow(false);
      }
      setTimeChoice(next.time);
      setPitchChoice(next.pitch);
    },
    [setFollow],
  );
  const gestureInputs = {
    duration: duration ?? 1,
    bounds,
    view: { time: timeView, pitch },
    plotRect: () => plot.current?.getBoundingClientRect() ?? null,
    onChange: (next: RollView) => applyView(next, { time: timeView }),
    onInterrupt: inputs.onInterrupt,
  };
  const controller = useRef<RollGestures | null>(null);
  const latestInputs = useRef(gestureInputs);
  latestInputs.current = gestureInputs;
  useEffect(() => {
    const element = timeline.current;
    if (element === null) return undefined;
    const gestures = new RollGestures(element, latestInputs.current);
    controller.current = gestures;
    return () => {
      gestures.dispose();
      controller.current = null;
    };
  }, [analysis]);
  useEffect(() => {
    controller.current?.update(gestureInputs);
  });

  // ---- Buttons and the strip -----------------------------------------------------------------
  const songSpan = duration ?? 1;
  // A zoom keeps the playhead in place, else the first note when the song has not started, else
  // the middle of the view.
  const anchor = () => {
    const end = timeView.start + timeView.span;
    if (positionSeconds > 0 && positionSeconds >= timeView.start && positionSeconds <= end) return positionSeconds;
    const first = notes[0];
    if (positionSeconds === 0 && first !== undefined && first.startSeconds >= timeView.start && first.startSeconds <= end) return first.startSeconds;
    return timeView.start + timeView.span / 2;
  };
  const zoomPitch = (factor: number) => {
    let centre: number | undefined;
    if (pitchChoice === null && factor < 1) {
      const inView = effective.filter((note) => note.endSeconds > timeView.start && note.startSeconds < timeView.start + timeView.span);
      const values = inView.map((note) => note.measuredMidi).sort((a, b) => a - b);
      if (values.length > 0) centre = values[values.length >>> 1];
    }
    setPitchChoice(zoomPitchView(bounds, fitPitchView(bounds, pitch.low, lanes), factor, centre));
  };

  return {
    timeView,
    pitch,
    lanes,
    timeChoice,
    pitchChoice,
    setTimeChoice,
    follow,
    setFollow,
    plotWidth,
    songSpan,
    wholeSong: timeView.span >= songSpan - 1e-9,
    zoomTime: (factor) => setTimeChoice(zoomTimeView(songSpan, timeView, factor, anchor())),
    pan: (start) => {
      setFollow(false);
      setTimeChoice(clampTimeView(songSpan, start, timeView.span));
    },
    reveal: (seconds) => {
      if (seconds < timeView.start || seconds > timeView.start + timeView.span) {
        setTimeChoice(centreTimeView(songSpan, seconds, timeView.span));
      }
    },
    zoomPitch,
    shiftPitch: (by) => setPitchChoice(fitPitchView(bounds, pitch.low + by, lanes)),
    setPitchChoice,
  };
}
