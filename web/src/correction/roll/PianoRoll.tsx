// The lead's pitch editor: sung notes on semitone lanes against time, with the sung and corrected
// pitch curves. It owns only view and gesture state; every edit leaves through a callback and the
// owner decides what to apply and when to render.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import type {
  MusicalKey,
  NoteAttack,
  NoteCorrection,
  NoteGain,
  NoteLevel,
  NoteLength,
  NoteOverride,
  NoteTiming,
  NoteVibrato,
  SongMarker,
  SungNote,
  TuningSettings,
} from '../../domain/audio';
import { CANCEL_GESTURE } from '../../domain/pageEvents';
import { timePercent } from '../../domain/timeAxis';
import { DEFAULT_METER, barAtQuarter, type ShortBar, type SongMeter } from '../../domain/barGrid';
import { formatClock, formatGainDb, isBlackKey, noteName } from '../../domain/format';
import {
  mergePlan,
  noteLabel,
  noteNumbers as numbersOf,
  splitError,
  targetWindow,
  timingBounds,
  type NoteEditOperation,
} from '../../domain/noteEdits';
import type { HarmonyMarking } from '../../domain/harmony';
import type { AnalysisView, LoopRange, RenderView } from '../../domain/session';
import { Button, PanelHead, ProgressBar, isShortcutIgnored } from '../../ui';
import { begin, end, move, RENDER_HINT, type DragFrame, type Gesture, type Member, type Pointer } from './drag';
import { readFollow, writeFollow } from './follow';
import { RollGestures, type RollView } from './gestures';
import {
  currentRenderPitch,
  editGuides,
  measuredCorrectedNotes,
  noteAtPoint,
  noteVisuals,
  harmonyMarks,
  pitchBounds,
  scaleDegree,
  scaleLegend,
  scaleSyllable,
  inScale,
  type DragPreview,
  type HitLayer,
} from './lanes';
import { PianoMarkers } from '../../song/PianoMarkers';
import { MarkerLines } from '../../song/MarkerLines';
import type { MarkerPreview } from '../../song/markerDrag';
import { NoteInspector } from '../NoteInspector';
import { NoteVolumeControls } from '../NoteVolumeControls';
import type { DragResult } from '../workflows';
import { NotePopup, type NoteHarmonyChoices } from './NotePopup';
import { PitchLane, EDITED_TITLE, type BarBand } from './PitchLane';
import { VocalWaveform } from './VocalWaveform';
import {
  centreTimeView,
  clampPitchView,
  clampTimeView,
  drawPlayhead,
  fitPitchView,
  gridOrigin,
  gridSubdivision,
  laneList,
  rulerTicks,
  timeAtX,
  zoomPitchView,
  zoomTimeView,
  type Peak,
  type PitchView,
  type RulerMode,
  type TimeView,
} from './view';

/** The roll's part of the session's page state. */
export interface PianoSavedView {
  time: TimeView | null;
  pitch: PitchView | null;
  original: boolean;
  corrected: boolean;
  ruler: RulerMode;
  meter: SongMeter;
  shortBars: ShortBar[];
  barOffsetBeats: number;
}

/** The roll's view window over the whole song, for an overview drawn in place of its strip. */
export interface OverviewWindow {
  duration: number;
  start: number;
  span: number;
  position: number;
  playing: boolean;
  currentPosition?: () => number;
  loop: LoopRange | null;
  enabled: boolean;
  seek: (seconds: number) => void;
  pan: (start: number) => void;
}

/** What the roll shows of its vocal and around it; changes with a new analysis, render or layout. */
export interface PianoRollView {
  analysis: AnalysisView;
  render: RenderView;
  renderedSettings?: TuningSettings | null;
  audioDuration?: number | null;
  musicalKey?: MusicalKey | null;
  noteNumbers?: ReadonlyMap<string, number>;
  noteLevels?: readonly NoteLevel[];
  noteLevelsError?: string | null;
  beatGrid?: { bpm: number; phaseSeconds: number } | null;
  barOffsetBeats?: number;
  savedView?: PianoSavedView | null;
  compact?: boolean;
  /** Where the note inspector goes in compact form, or the notes panel in full form. */
  notePanel?: HTMLElement | null;
  vocalWaveform?: readonly Peak[];
  /** Drawn in place of the waveform strip, with the roll's view window. */
  trackOverview?: (window: OverviewWindow) => ReactNode;
  /** The song's lanes over the shown span; `toolbarHost` takes their tools into the roll's toolbar. */
  songLanes?: (view: TimeView, toolbarHost: HTMLElement | null) => ReactNode;
  onViewChange?: (view: PianoSavedView) => void;
}

/** The vocal's note decisions and the ways the roll changes them; changes with each edit. */
export interface PianoRollEdit {
  editing: { enabled: boolean; overrides: readonly NoteOverride[]; canUndo: boolean; canRedo: boolean };
  correctionAmount?: number;
  noteCorrection?: readonly NoteCorrection[];
  noteTiming?: readonly NoteTiming[];
  noteLengths?: readonly NoteLength[];
  noteAttacks?: readonly NoteAttack[];
  noteVibrato?: readonly NoteVibrato[];
  noteGain?: readonly NoteGain[];
  /** The song markers: flags on the ruler and lines across the pitch lanes. */
  markers?: readonly SongMarker[];
  onMarkers?: (markers: SongMarker[]) => void;
  /** The notes panel the roll draws into `notePanel` in full form. */
  notesContent?: ReactNode;
  /** The note volume lane for the shown time span, drawn under the roll while an analysis is shown. */
  lane?: (view: TimeView) => ReactNode;
  previewOnDrag?: boolean;
  onPreviewOnDrag?: (on: boolean) => void;
  onAnalyse?: () => void;
  onCancel?: () => void;
  onOverride?: (override: NoteOverride) => void;
  onClearOverride?: (noteId: string) => void;
  onTiming?: (noteId: string, offsetSeconds: number) => void;
  onUndo?: () => void;
  onRedo?: () => void;
  onSplit?: (noteId: string, atSeconds: number) => boolean;
  onMerge?: (noteId: string) => boolean;
  onSelectionEdit?: (operation: NoteEditOperation) => void;
  onDragCommit?: (drag: DragResult) => void;
  onDragStart?: () => void;
  /** Told the selected note ids whenever they change, so the frame's panels can follow. */
  onSelectionChange?: (ids: readonly string[]) => void;
}

/** Lead notes marked for the harmony voices; absent on a roll that offers no marking. */
export type PianoRollHarmony = Partial<HarmonyMarking>;

/** Where playback stands; changes while the song plays, seeks or loops. */
export interface PianoRollTransport {
  positionSeconds: number;
  playing: boolean;
  currentPosition?: () => number;
  loopRange: LoopRange | null;
  onSeek?: (seconds: number) => void;
  onLoopRange?: (range: LoopRange | null) => void;
}

export interface PianoRollProps {
  view: PianoRollView;
  edit: PianoRollEdit;
  harmony?: PianoRollHarmony;
  transport: PianoRollTransport;
}

const NO_HARMONY: PianoRollHarmony = {};

const LABEL_SPAN_SECONDS = 16;
const VIEW_REPORT_MS = 1000;


function validTime(view: TimeView | null | undefined): TimeView | null {
  return view !== null && view !== undefined && Number.isFinite(view.start) && Number.isFinite(view.span) ? view : null;
}

function validPitch(view: PitchView | null | undefined): PitchView | null {
  return view !== null && view !== undefined && Number.isFinite(view.low) && Number.isFinite(view.high) && view.high >= view.low
    ? view
    : null;
}

function lengthOf(note: SungNote): number {
  return note.endSeconds - note.startSeconds;
}

function hasDecisions(id: string, edit: PianoRollEdit): boolean {
  const lists = [edit.editing.overrides, edit.noteCorrection, edit.noteTiming, edit.noteLengths, edit.noteAttacks, edit.noteVibrato];
  return lists.some((list) => list?.some((entry) => entry.noteId === id) === true);
}

function inField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, select, textarea, [contenteditable="true"]') !== null;
}

/**
 * The roll re-renders only when one of its four groups changes: a host that keeps each group's
 * object while its parts stay the same spares the lanes a redraw on every transport or meter tick.
 */
export const PianoRoll = memo(function PianoRoll({ view: rollView, edit, harmony = NO_HARMONY, transport }: PianoRollProps) {
  const view = rollView.analysis;
  const { editing } = edit;
  const { playing, positionSeconds, onSeek } = transport;
  const analysis = view.kind === 'ready' ? view.analysis : null;
  const duration = view.kind === 'ready' ? view.audio.durationSeconds : (rollView.audioDuration ?? null);
  const notes = analysis?.notes ?? [];
  const previewOnDrag = edit.previewOnDrag ?? true;
  const saved = rollView.savedView ?? null;

  // ---- View state ----------------------------------------------------------------------------
  const [timeChoice, setTimeChoice] = useState<TimeView | null>(() => validTime(saved?.time));
  const [pitchChoice, setPitchChoice] = useState<PitchView | null>(() => validPitch(saved?.pitch));
  const [showOriginal, setShowOriginal] = useState(saved?.original ?? true);
  const [correctedChoice, setCorrectedChoice] = useState(saved?.corrected ?? true);
  const [ruler, setRuler] = useState<RulerMode>(saved?.ruler === 'beats' ? 'beats' : 'time');
  const [barOffsetState] = useState(saved?.barOffsetBeats ?? 0);
  const barOffset = rollView.barOffsetBeats ?? barOffsetState;
  const grid = useMemo(
    () => ({ meter: saved?.meter ?? DEFAULT_METER, shortBars: saved?.shortBars ?? [] }),
    [saved?.meter, saved?.shortBars],
  );
  const [follow, setFollowState] = useState(readFollow);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [plotWidth, setPlotWidth] = useState(900);

  // ---- Selection and gesture state -----------------------------------------------------------
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [markerHost, setMarkerHost] = useState<HTMLElement | null>(null);
  const [preview, setPreview] = useState<DragPreview[]>([]);
  const [pendingLoop, setPendingLoop] = useState<LoopRange | null>(null);
  const [status, setStatus] = useState('');
  const [markerPreview, setMarkerPreview] = useState<MarkerPreview | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const lastPressedNote = useRef<string | null>(null);

  const plot = useRef<HTMLDivElement>(null);
  const timeline = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  const setFollow = useCallback((on: boolean) => {
    setFollowState(on);
    writeFollow(on);
  }, []);

  // ---- Derived values ------------------------------------------------------------------------
  const renderPitch = useMemo(() => currentRenderPitch(rollView.render, analysis?.assetId ?? null), [rollView.render, analysis]);
  const correctedFrames = renderPitch?.frames ?? [];
  const showCorrected = correctedChoice && renderPitch !== null;
  const measured = useMemo(
    () => measuredCorrectedNotes(notes, renderPitch?.audio ?? null, rollView.renderedSettings?.noteLengths),
    [notes, renderPitch, rollView.renderedSettings],
  );
  const bounds = useMemo(() => pitchBounds(analysis, editing.overrides, correctedFrames), [analysis, editing.overrides, correctedFrames]);
  const pitch = pitchChoice === null ? bounds : clampPitchView(bounds, pitchChoice.low, pitchChoice.high - pitchChoice.low + 1);
  const timeView = clampTimeView(duration ?? 1, timeChoice?.start ?? 0, timeChoice?.span ?? duration ?? 1);
  const lanes = pitch.high - pitch.low + 1;
  const bpm = rollView.beatGrid?.bpm ?? 120;
  const origin = gridOrigin(rollView.beatGrid?.phaseSeconds ?? 0, bpm, barOffset);
  const ticks = useMemo(
    () => rulerTicks(timeView.start, timeView.span, ruler, bpm, origin, grid, plotWidth),
    [timeView.start, timeView.span, ruler, bpm, origin, grid, plotWidth],
  );
  const barBands = useMemo((): BarBand[] => {
    if (ruler !== 'beats' || duration === null) return [];
    const q = 60 / bpm;
    const end = Math.min(timeView.start + timeView.span, duration);
    const bands: BarBand[] = [];
    let bar = barAtQuarter(grid, (timeView.start - origin) / q);
    for (let guard = 0; guard < 20_000; guard += 1) {
      const start = origin + bar.startQuarter * q;
      if (start >= end) break;
      const index = bar.bar > 0 ? bar.bar - 1 : bar.bar;
      if (Math.abs(index % 2) === 1) {
        bands.push({ bar: bar.bar, start: Math.max(start, timeView.start, 0), end: Math.min(origin + bar.endQuarter * q, end) });
      }
      bar = barAtQuarter(grid, bar.endQuarter);
    }
    return bands;
  }, [ruler, duration, bpm, timeView.start, timeView.span, grid, origin]);
  const chordOffered = harmony.onHarmonyChordNotes !== undefined && harmony.harmonyChordAvailable !== undefined;
  const holdOffered = harmony.onHarmonyHoldNotes !== undefined && harmony.harmonyHoldAvailable === true;
  const marks = useMemo(
    () => harmonyMarks(chordOffered ? harmony.harmonyChordNotes : undefined, holdOffered ? harmony.harmonyHoldNotes : undefined),
    [chordOffered, holdOffered, harmony.harmonyChordNotes, harmony.harmonyHoldNotes],
  );
  const visuals = useMemo(
    () => noteVisuals(notes, measured, editing.overrides, edit.noteTiming, edit.noteLengths, preview, showOriginal, showCorrected),
    [notes, measured, editing.overrides, edit.noteTiming, edit.noteLengths, preview, showOriginal, showCorrected],
  );
  const visualOf = useMemo(() => new Map(visuals.map((visual) => [visual.original.id, visual])), [visuals]);
  const effective = useMemo(() => visuals.map((visual) => visual.effective), [visuals]);
  const guides = useMemo(
    () =>
      editGuides({
        notes,
        analysisFrames: analysis?.frames ?? [],
        correctedFrames,
        measured,
        overrides: editing.overrides,
        noteTiming: edit.noteTiming,
        renderedSettings: rollView.renderedSettings ?? null,
        preview,
        noteLengths: edit.noteLengths,
      }),
    [notes, analysis, correctedFrames, measured, editing.overrides, edit.noteTiming, rollView.renderedSettings, preview, edit.noteLengths],
  );
  const numbers = useMemo(() => rollView.noteNumbers ?? numbersOf(notes), [rollView.noteNumbers, notes]);
  const label = (id: string) => noteLabel(id, numbers);

  const focusedNote = focusedId === null ? null : (notes.find((note) => note.id === focusedId) ?? null);
  const position = () => (playing && transport.currentPosition !== undefined ? transport.currentPosition() : positionSeconds);
  const splitRefusal = (): string | null => {
    if (focusedNote === null) return 'Select a note.';
    if (focusedNote.id.includes('+')) return 'Merged notes are not split; undo the merge to separate them.';
    const at = position();
    if (!Number.isFinite(at)) return 'Move the playhead inside the note.';
    return splitError(focusedNote, at);
  };
  const refusal = splitRefusal();
  const splitPossible = selectedIds.length <= 1 && editing.enabled && edit.onSplit !== undefined && focusedNote !== null && refusal === null;
  const plan = focusedNote === null ? null : mergePlan(notes, focusedNote.id);
  const mergePossible = selectedIds.length <= 1 && editing.enabled && edit.onMerge !== undefined && plan !== null;

  // Selected notes that no longer exist are dropped with the analysis they came from.
  useEffect(() => {
    const ids = new Set(notes.map((note) => note.id));
    setSelectedIds((current) => (current.every((id) => ids.has(id)) ? current : current.filter((id) => ids.has(id))));
    setFocusedId((current) => (current !== null && !ids.has(current) ? null : current));
  }, [notes]);

  useEffect(() => {
    if (rollView.render.kind === 'current') setStatus('');
  }, [rollView.render.kind]);

  const onSelectionChange = edit.onSelectionChange;
  useEffect(() => {
    onSelectionChange?.(selectedIds);
  }, [onSelectionChange, selectedIds]);

  // ---- Saved view ----------------------------------------------------------------------------
  const beforePlay = useRef<TimeView | null>(timeChoice);
  if (!playing) beforePlay.current = timeChoice;
  const onViewChange = rollView.onViewChange;
  const reportedTime = playing ? beforePlay.current : timeChoice;
  // Reported once the view has rested for a moment: the owner stores it with the session, and a
  // report on every wheel step would redraw the whole frame while the user pans.
  const reportView = useRef(onViewChange);
  reportView.current = onViewChange;
  const pendingView = useRef<PianoSavedView | null>(null);
  useEffect(() => {
    pendingView.current = {
      time: reportedTime,
      pitch: pitchChoice,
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
  }, [reportedTime, pitchChoice, showOriginal, correctedChoice, ruler, grid, barOffset]);
  // A roll that goes away (another workspace, a new analysis) still hands over its last view.
  useEffect(
    () => () => {
      const view = pendingView.current;
      pendingView.current = null;
      if (view !== null) reportView.current?.(view);
    },
    [],
  );

  // ---- Plot size -----------------------------------------------------------------------------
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
  const endGestureRef = useRef<() => void>(() => {});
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
    onInterrupt: () => endGestureRef.current(),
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

  // ---- Playhead and following ----------------------------------------------------------------
  const playheadFraction = (at: number, view: TimeView): number | null => {
    if (duration === null || at < view.start || at > view.start + view.span) return null;
    const centred = playing && follow && view.start > 0 && view.start + view.span < duration;
    return centred ? 0.5 : (at - view.start) / view.span;
  };
  // The canvas's box as its size observer last saw it: measuring it at every paint would force a
  // layout of the whole page right after each commit of the roll.
  const playheadBox = useRef<{ width: number; height: number } | null>(null);
  // What the stopped playhead was last painted with: a render that changes none of it leaves it.
  const stillPainted = useRef<{ fraction: number | null; width: number; height: number; ratio: number; theme: string | null } | null>(null);
  const paint = (fraction: number | null) => {
    const element = canvas.current;
    const context = element?.getContext?.('2d') ?? null;
    if (element === null || context === null) return;
    const ratio = window.devicePixelRatio || 1;
    const box = playheadBox.current ?? element.getBoundingClientRect();
    element.width = Math.max(1, Math.round(box.width * ratio));
    element.height = Math.max(1, Math.round(box.height * ratio));
    const colour = getComputedStyle(element).getPropertyValue('--playhead').trim() || '#ffbe55';
    drawPlayhead(context, element.width, element.height, fraction, colour, ratio);
  };
  const paintStill = (fraction: number | null) => {
    const box = playheadBox.current;
    const ratio = window.devicePixelRatio || 1;
    const theme = document.documentElement.getAttribute('data-theme');
    const last = stillPainted.current;
    if (box !== null && last !== null && last.fraction === fraction && last.width === box.width && last.height === box.height && last.ratio === ratio && last.theme === theme) return;
    paint(fraction);
    stillPainted.current = box === null ? null : { fraction, width: box.width, height: box.height, ratio, theme };
  };
  const repaintStill = useRef(() => {});
  repaintStill.current = () => {
    if (!playing) paintStill(playheadFraction(positionSeconds, timeView));
  };
  const observedPlayhead = useRef<{ element: HTMLCanvasElement; observer: ResizeObserver } | null>(null);
  useLayoutEffect(() => {
    const element = canvas.current;
    if (observedPlayhead.current?.element === element) return;
    observedPlayhead.current?.observer.disconnect();
    observedPlayhead.current = null;
    playheadBox.current = null;
    stillPainted.current = null;
    if (element === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const { width, height } = element.getBoundingClientRect();
      playheadBox.current = { width, height };
      repaintStill.current();
    });
    observedPlayhead.current = { element, observer };
    observer.observe(element);
  });
  useEffect(() => () => observedPlayhead.current?.observer.disconnect(), []);
  useLayoutEffect(() => {
    if (playing) stillPainted.current = null;
    else paintStill(playheadFraction(positionSeconds, timeView));
  });
  const followState = useRef({ follow, timeView, duration });
  followState.current = { follow, timeView, duration };
  useEffect(() => {
    if (!playing || transport.currentPosition === undefined) return undefined;
    const read = transport.currentPosition;
    let frame = requestAnimationFrame(function tick() {
      const at = read();
      const state = followState.current;
      let current = state.timeView;
      if (state.follow && state.duration !== null && current.span < state.duration) {
        const next = centreTimeView(state.duration, at, current.span);
        if (Math.abs(next.start - current.start) > 1e-6) {
          current = next;
          state.timeView = next;
          setTimeChoice(next);
        }
      }
      paint(playheadFraction(at, current));
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playing, transport.currentPosition]);

  // ---- Pointer gestures ----------------------------------------------------------------------
  const endGesture = () => {
    gesture.current = null;
    setPreview((current) => (current.length === 0 ? current : []));
    setPendingLoop(null);
  };
  endGestureRef.current = endGesture;

  useEffect(() => {
    const stop = () => endGestureRef.current();
    window.addEventListener('blur', stop);
    window.addEventListener(CANCEL_GESTURE, stop);
    return () => {
      window.removeEventListener('blur', stop);
      window.removeEventListener(CANCEL_GESTURE, stop);
    };
  }, []);

  const plotBox = () => plot.current?.getBoundingClientRect() ?? null;
  const timeUnder = (clientX: number) => {
    const box = plotBox();
    if (box === null || !(box.width > 0)) return timeView.start;
    return timeView.start + timeAtX(clientX, box.left, box.width, timeView.span);
  };
  const seek = (seconds: number) => onSeek?.(Math.min(Math.max(0, seconds), duration ?? 0));
  const pointerOf = (event: ReactPointerEvent<HTMLDivElement>): Pointer => ({
    pointerId: event.pointerId,
    x: event.clientX,
    y: event.clientY,
    time: timeUnder(event.clientX),
  });

  const memberOf = (note: SungNote): Member => {
    const override = editing.overrides.find((entry) => entry.noteId === note.id);
    const after = measured.get(note.id);
    const midi = override?.mode === 'target' ? override.midi : showCorrected && after !== undefined ? after.measuredMidi : note.measuredMidi;
    const timing = edit.noteTiming?.find((entry) => entry.noteId === note.id);
    const offset = timing?.offsetSeconds ?? (after?.startSeconds ?? note.startSeconds) - note.startSeconds;
    const duration = edit.noteLengths?.find((entry) => entry.noteId === note.id)?.durationSeconds ?? lengthOf(note);
    return { noteId: note.id, midi, offset, duration };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button === 0) setMenu(null);
    if (!event.isPrimary || event.button !== 0 || event.ctrlKey || event.metaKey || event.altKey || onSeek === undefined || duration === null) {
      endGesture();
      return;
    }
    window.getSelection?.()?.removeAllRanges();
    event.currentTarget.focus({ preventScroll: true });
    const target = event.target instanceof Element ? event.target : null;
    const noteId = target?.closest('[data-note-id]')?.getAttribute('data-note-id') ?? null;
    const note = noteId === null ? null : (notes.find((candidate) => candidate.id === noteId) ?? null);
    lastPressedNote.current = note?.id ?? null;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const pointer = pointerOf(event);

    if (event.shiftKey && note !== null && edit.onSelectionEdit !== undefined) {
      const next = selectedIds.includes(note.id) ? selectedIds.filter((id) => id !== note.id) : [...selectedIds, note.id];
      setSelectedIds(next);
      setFocusedId(next.includes(note.id) ? note.id : (next[0] ?? null));
      gesture.current = null;
      return;
    }
    const edge = target?.closest('[data-note-edge]')?.getAttribute('data-note-edge');
    if ((edge === 'start' || edge === 'end') && note !== null && editing.enabled && edit.onDragCommit !== undefined) {
      const own = visualOf.get(note.id)!.effective;
      let previousLimit = 0;
      let nextLimit = duration;
      for (const other of effective) {
        if (other.id === note.id) continue;
        if (other.startSeconds < own.startSeconds) previousLimit = Math.max(previousLimit, other.endSeconds);
        else nextLimit = Math.min(nextLimit, other.startSeconds);
      }
      const override = editing.overrides.find((entry) => entry.noteId === note.id);
      gesture.current = begin(
        {
          kind: 'length',
          noteId: note.id,
          midi: override?.mode === 'target' ? override.midi : own.measuredMidi,
          drag: {
            originalStart: note.startSeconds,
            originalEnd: note.endSeconds,
            edge,
            start: own.startSeconds,
            end: own.endSeconds,
            previousLimit,
            nextLimit,
          },
        },
        pointer,
      );
      setFocusedId(note.id);
      setSelectedIds([note.id]);
      return;
    }
    if (note !== null && editing.enabled && edit.onOverride !== undefined && edit.onTiming !== undefined) {
      const base = memberOf(note);
      const grouped = selectedIds.includes(note.id) && edit.onSelectionEdit !== undefined;
      const groupIds = grouped ? selectedIds : [note.id];
      const group = groupIds
        .map((id) => notes.find((candidate) => candidate.id === id))
        .filter((candidate): candidate is SungNote => candidate !== undefined)
        .map(memberOf);
      gesture.current = begin(
        {
          kind: 'note',
          noteId: note.id,
          base: { midi: base.midi, offset: base.offset },
          measuredMidi: note.measuredMidi,
          bounds: timingBounds(note, notes, edit.noteTiming, duration, edit.noteLengths),
          group,
        },
        pointer,
      );
      setFocusedId(note.id);
      setSelectedIds(groupIds);
      setStatus('');
      return;
    }
    gesture.current = begin({ kind: 'range' }, pointer);
  };

  const dragFrame = (): DragFrame | null => {
    const box = plotBox();
    if (box === null || duration === null) return null;
    return {
      plotWidth: box.width,
      plotHeight: box.height,
      span: timeView.span,
      lanes,
      duration,
      notes,
      effective,
      noteTiming: edit.noteTiming,
      noteLengths: edit.noteLengths,
    };
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = gesture.current;
    const frame = dragFrame();
    if (current === null || current.pointerId !== event.pointerId || frame === null) return;
    const step = move(current, frame, pointerOf(event));
    gesture.current = step.gesture;
    if (step.started) edit.onDragStart?.();
    if (step.stopFollow) setFollow(false);
    if (step.preview !== null) setPreview(step.preview);
    if (step.pendingLoop !== undefined) setPendingLoop(step.pendingLoop);
    if (step.selectedIds !== undefined) setSelectedIds(step.selectedIds);
    if (step.status !== null) setStatus(step.status);
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = gesture.current;
    if (current === null || current.pointerId !== event.pointerId) return;
    endGesture();
    const frame = dragFrame();
    if (frame === null) return;
    const { status: text, outcome } = end(current, frame, pointerOf(event), {
      previewOnDrag,
      groupEdits: edit.onSelectionEdit !== undefined,
    });
    switch (outcome.kind) {
      case 'commit': {
        const result = outcome.result;
        if (edit.onDragCommit !== undefined) edit.onDragCommit(result);
        else if (result.kind === 'pitch') edit.onOverride?.(result.override);
        else if (result.kind === 'timing') edit.onTiming?.(result.noteId, result.offsetSeconds);
        break;
      }
      case 'group':
        edit.onSelectionEdit?.(outcome.operation);
        break;
      case 'unfollow':
        setFollow(false);
        break;
      case 'select':
        if (outcome.stopFollow) setFollow(false);
        setSelectedIds(outcome.ids);
        setFocusedId(outcome.focusedId);
        seek(outcome.seek);
        if (outcome.loop !== null) transport.onLoopRange?.(outcome.loop);
        break;
      case 'none':
        break;
    }
    if (text !== null) setStatus(text);
  };

  const onPointerCancel = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture.current !== null && gesture.current.pointerId === event.pointerId) endGesture();
  };

  const onDoubleClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (!editing.enabled) return;
    const target = event.target instanceof Element ? event.target : null;
    const noteId = target?.closest('[data-note-id]')?.getAttribute('data-note-id') ?? lastPressedNote.current;
    const note = noteId === null ? undefined : notes.find((candidate) => candidate.id === noteId);
    if (note === undefined) return;
    const centred = (candidate: SungNote): number => {
      const override = editing.overrides.find((entry) => entry.noteId === candidate.id);
      const after = measured.get(candidate.id);
      const raw = override?.mode === 'target' ? override.midi : showCorrected && after !== undefined ? after.measuredMidi : candidate.measuredMidi;
      const window = targetWindow(candidate.measuredMidi);
      return Math.max(window.low, Math.min(window.high, Math.round(raw)));
    };
    const ids = selectedIds.includes(note.id) && selectedIds.length > 1 ? selectedIds : [note.id];
    if (ids.length > 1 && edit.onSelectionEdit !== undefined) {
      const overrides = ids
        .map((id) => notes.find((candidate) => candidate.id === id))
        .filter((candidate): candidate is SungNote => candidate !== undefined)
        .map((candidate): NoteOverride => ({ noteId: candidate.id, mode: 'target', midi: centred(candidate) }));
      edit.onSelectionEdit({ kind: 'pitch', overrides });
      setStatus('Pitch centred on the selected lanes.');
      return;
    }
    setSelectedIds([note.id]);
    setFocusedId(note.id);
    const override: NoteOverride = { noteId: note.id, mode: 'target', midi: centred(note) };
    edit.onDragStart?.();
    if (edit.onDragCommit !== undefined) edit.onDragCommit({ kind: 'pitch', override });
    else edit.onOverride?.(override);
    setStatus(`Pitch centred on ${noteName(override.midi)}.`);
  };

  const hitLayers = (): HitLayer[] => {
    const layers: HitLayer[] = [];
    if (showOriginal) layers.push({ notes, frames: analysis?.frames ?? [], bars: true });
    if (showCorrected) {
      layers.push({ notes: effective.filter((note) => measured.has(note.id)), frames: correctedFrames, bars: true });
      for (const frames of guides.guides) layers.push({ notes: effective, frames, bars: false });
    }
    return layers;
  };

  const onContextMenu = (event: React.MouseEvent<HTMLDivElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    let noteId = target?.closest('[data-note-id]')?.getAttribute('data-note-id') ?? null;
    const box = plotBox();
    if (noteId === null && box !== null) {
      noteId = noteAtPoint({ x: event.clientX, y: event.clientY }, box, { time: timeView, pitch }, hitLayers());
    }
    if (noteId === null) return;
    event.preventDefault();
    endGesture();
    if (selectedIds.includes(noteId)) setFocusedId(noteId);
    else {
      setSelectedIds([noteId]);
      setFocusedId(noteId);
    }
    setMenu({ x: event.clientX, y: event.clientY });
  };

  const clearHighlight = () => {
    endGesture();
    setSelectedIds([]);
    setFocusedId(null);
    transport.onLoopRange?.(null);
    setStatus('');
  };

  // ---- Split, merge and keys -----------------------------------------------------------------
  const split = () => {
    if (!splitPossible || focusedNote === null || edit.onSplit === undefined) return;
    const at = position();
    if (splitError(focusedNote, at) !== null) return;
    const decided = hasDecisions(focusedNote.id, edit);
    if (!edit.onSplit(focusedNote.id, at)) return;
    const second = `${focusedNote.id}:b`;
    setSelectedIds([second]);
    setFocusedId(second);
    setStatus(
      `Split into ${label(`${focusedNote.id}:a`)} and ${label(second)} at ${formatClock(at)}.` +
        `${decided ? ' Decisions on the original note were cleared.' : ''}${RENDER_HINT}`,
    );
  };

  const merge = () => {
    if (!mergePossible || focusedNote === null || plan === null || edit.onMerge === undefined) return;
    const decided = hasDecisions(focusedNote.id, edit) || hasDecisions(plan.next.id, edit);
    if (!edit.onMerge(focusedNote.id)) return;
    setSelectedIds([plan.resultId]);
    setFocusedId(plan.resultId);
    setStatus(
      `${plan.undoesSplitOf === null ? 'Merged' : 'Rejoined'} into ${label(plan.resultId)}.` +
        `${decided ? ' Decisions on both notes were cleared.' : ''}${RENDER_HINT}`,
    );
  };

  const keyActions = useRef({ split, merge, toggleFollow: () => setFollow(!follow) });
  keyActions.current = { split, merge, toggleFollow: () => setFollow(!follow) };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isShortcutIgnored(event) || inField(event.target)) return;
      const key = event.key.toLowerCase();
      const action = key === 's' ? keyActions.current.split : key === 'm' ? keyActions.current.merge : key === 'f' ? keyActions.current.toggleFollow : null;
      if (action === null) return;
      event.preventDefault();
      action();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onPlotKey = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === 'Escape') {
      if (gesture.current?.kind === 'range') {
        endGesture();
        setStatus('Highlight cancelled.');
      } else clearHighlight();
      return;
    }
    if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      if (focusedId === null) return;
      event.preventDefault();
      const box = plotBox();
      const active = visualOf.get(focusedId)?.active?.note;
      if (box === null) return;
      const x = active === undefined ? box.left + box.width / 2 : box.left + ((active.startSeconds + active.endSeconds) / 2 - timeView.start) / timeView.span * box.width;
      const y = active === undefined ? box.top + box.height / 2 : box.top + ((pitch.high + 0.5 - active.measuredMidi) / lanes) * box.height;
      setMenu({ x, y });
    }
  };

  // ---- Toolbar actions -----------------------------------------------------------------------
  const songSpan = duration ?? 1;
  const wholeSong = timeView.span >= songSpan - 1e-9;
  const anchor = () => {
    const end = timeView.start + timeView.span;
    if (positionSeconds > 0 && positionSeconds >= timeView.start && positionSeconds <= end) return positionSeconds;
    const first = notes[0];
    if (positionSeconds === 0 && first !== undefined && first.startSeconds >= timeView.start && first.startSeconds <= end) return first.startSeconds;
    return timeView.start + timeView.span / 2;
  };
  const zoomTime = (factor: number) => setTimeChoice(zoomTimeView(songSpan, timeView, factor, anchor()));
  const pan = (start: number) => {
    setFollow(false);
    setTimeChoice(clampTimeView(songSpan, start, timeView.span));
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
  const shiftPitch = (lanesBy: number) => setPitchChoice(fitPitchView(bounds, pitch.low + lanesBy, lanes));

  // ---- Drawing -------------------------------------------------------------------------------
  const analysePossible =
    edit.onAnalyse !== undefined && ((view.kind === 'empty' && view.reason !== 'no-recording') || view.kind === 'error');
  const shownLoop = pendingLoop ?? transport.loopRange;
  const laneNumbers = laneList(pitch);
  const key = rollView.musicalKey ?? null;
  const legend = scaleLegend(key);
  const timeLabel =
    analysis === null
      ? 'Pitch timeline, empty'
      : `Pitch timeline from ${formatClock(timeView.start)} to ${formatClock(timeView.start + timeView.span)}, with ${notes.length} sung notes, ${showOriginal ? 'original pitch visible' : 'original pitch hidden'}` +
        (showCorrected ? (renderPitch?.stale ? ', previous corrected pitch visible' : ', measured corrected pitch visible') : '') +
        (key === null ? '' : `, ${key.tonic} ${key.scale} highlighted`) +
        (() => {
          const decided = notes.filter((note) => hasDecisions(note.id, edit)).length;
          return decided > 0 ? `, ${decided} with your decisions` : '';
        })();
  const gainOf = new Map((edit.noteGain ?? []).map((gain) => [gain.noteId, gain.gainDb]));
  const noteLabels =
    timeView.span <= LABEL_SPAN_SECONDS
      ? visuals.flatMap((visual) => {
          const active = visual.active?.note;
          if (active === undefined) return [];
          const left = Math.max(active.startSeconds, timeView.start);
          const right = Math.min(active.endSeconds, timeView.start + timeView.span);
          if (right - left < 0.036 * timeView.span) return [];
          if (active.measuredMidi < pitch.low - 0.5 || active.measuredMidi > pitch.high + 0.5) return [];
          const gain = gainOf.get(visual.original.id);
          return [
            {
              id: visual.original.id,
              left: (left - timeView.start) / timeView.span,
              top: (pitch.high + 0.5 - active.measuredMidi) / lanes,
              text: `${noteName(active.measuredMidi)}${gain === undefined ? '' : ` · ${formatGainDb(gain)}`}`,
            },
          ];
        })
      : [];
  const correctedTitle =
    guides.guides.length > 0
      ? EDITED_TITLE
      : renderPitch?.stale
        ? 'Corrected pitch follows the applied correction'
        : renderPitch !== null && !correctedFrames.some((frame) => frame.frequencyHz !== null)
          ? 'No voiced pitch detected in the corrected recording'
          : 'Show corrected pitch';

  const menuNote = focusedId === null ? undefined : visualOf.get(focusedId);
  const menuIds = selectedIds.length > 0 ? selectedIds : focusedId === null ? [] : [focusedId];
  const harmonyChoices = (): NoteHarmonyChoices => {
    const allIn = (list: readonly string[] | undefined) => menuIds.every((id) => list?.includes(id) ?? false);
    const { onHarmonyChordNotes: onChord, onHarmonyHoldNotes: onHold } = harmony;
    return {
      chord: chordOffered && onChord !== undefined
        ? { checked: allIn(harmony.harmonyChordNotes), available: harmony.harmonyChordAvailable === true, onChange: (on) => onChord(menuIds, on) }
        : undefined,
      hold: holdOffered && onHold !== undefined
        ? { checked: allIn(harmony.harmonyHoldNotes), onChange: (on) => onHold(menuIds, on) }
        : undefined,
    };
  };
  const menuTitle =
    menuIds.length > 1
      ? `${menuIds.length} notes`
      : `${noteName(menuNote?.target?.measuredMidi ?? menuNote?.original.measuredMidi ?? 60)} · Note controls`;

  const volumeControls =
    edit.onSelectionEdit === undefined ? undefined : (
      <NoteVolumeControls
        ids={menuIds}
        gains={edit.noteGain}
        levels={rollView.noteLevels ?? []}
        levelsError={rollView.noteLevelsError ?? null}
        enabled={editing.enabled}
        onEdit={edit.onSelectionEdit}
      />
    );
  // A compact host that brings no notes content of its own gets the inspector of the note the roll
  // has selected in its panel.
  const notePanelContent = edit.notesContent ?? (rollView.compact
    ? (
        <NoteInspector
          notes={analysis?.notes ?? null}
          numbers={numbers}
          selectedId={focusedId}
          selectedIds={selectedIds}
          editing={editing}
          onSelect={(noteId) => {
            setSelectedIds([noteId]);
            setFocusedId(noteId);
          }}
          onOverride={edit.onOverride}
          onClearOverride={edit.onClearOverride}
          volumeControls={menuIds.length === 0 ? undefined : volumeControls}
        />
      )
    : null);
  const seekFromStrip = (seconds: number) => {
    seek(seconds);
    if (seconds < timeView.start || seconds > timeView.start + timeView.span) {
      setTimeChoice(centreTimeView(songSpan, seconds, timeView.span));
    }
  };
  const panFromStrip = (start: number) => {
    setFollow(false);
    setTimeChoice(clampTimeView(songSpan, start, timeView.span));
  };

  return (
    <section className="piano-roll panel" aria-labelledby="piano-roll-title" data-compact={String(rollView.compact ?? false)}>
      <PanelHead title="Piano roll" id="piano-roll-title">
        <div className="btn-row piano-roll-tools">
          <Button variant="ghost" aria-pressed={optionsOpen} onClick={() => setOptionsOpen((open) => !open)}>
            View
          </Button>
          <Button icon="zoom-out" aria-label="Zoom time out" disabled={analysis === null || wholeSong} onClick={() => zoomTime(2)} />
          <Button icon="zoom-in" aria-label="Zoom time in" disabled={analysis === null || timeView.span <= Math.min(2, songSpan) + 1e-9} onClick={() => zoomTime(0.5)} />
          <Button disabled={analysis === null} onClick={() => setTimeChoice(null)}>
            Fit song
          </Button>
          <Button
            aria-pressed={follow}
            title={`Follow playhead: ${follow ? 'on' : 'off'} (F) · Keep the playhead centered while playing`}
            onClick={() => setFollow(!follow)}
          >
            Follow playhead
          </Button>
          <span className="roll-marker-tools" ref={setMarkerHost} />
          <Button icon="undo" aria-label="Undo edit" disabled={!editing.enabled || !editing.canUndo || edit.onUndo === undefined} onClick={edit.onUndo} />
          <Button icon="redo" aria-label="Redo edit" disabled={!editing.enabled || !editing.canRedo || edit.onRedo === undefined} onClick={edit.onRedo} />
          {view.kind === 'busy' && edit.onCancel !== undefined ? (
            <Button onClick={edit.onCancel}>Cancel analysis</Button>
          ) : analysis === null || optionsOpen ? (
            <Button variant={analysePossible ? 'primary' : 'default'} icon="tuning" disabled={!analysePossible} onClick={edit.onAnalyse}>
              {view.kind === 'error' ? 'Analyse again' : 'Analyse vocal'}
            </Button>
          ) : null}
        </div>
      </PanelHead>
      <div className="sr-only piano-roll-status" role="status">
        {status}
      </div>
      {rollView.notePanel === null || rollView.notePanel === undefined || notePanelContent === null
        ? null
        : createPortal(notePanelContent, rollView.notePanel)}
      {optionsOpen ? (
        <div className="piano-roll-options">
          {edit.onPreviewOnDrag === undefined ? null : (
            <label className="check">
              <input type="checkbox" checked={previewOnDrag} onChange={(event) => edit.onPreviewOnDrag?.(event.currentTarget.checked)} />
              Preview on drag
            </label>
          )}
          <p className="faint roll-legend">
            Original pitch · dashed · Corrected pitch · solid · Before · dashed outline · After · coloured bar · Suggested note · Your
            target · Uncertain (dashed, marked ?)
          </p>
          <p className="faint">
            Right-click a note for controls · Double-click to centre its pitch · Click to move the playhead · Drag vertically for pitch,
            horizontally for timing, or either edge for length · Drag empty space to loop · S splits the selected note at the playhead ·
            M merges it with the next · F keeps the playhead in view · Two fingers to move · Pinch to zoom time · Pinch over the piano
            keys to zoom pitch
          </p>
          {key === null ? null : (
            <p className="faint">
              {`Notes and lanes follow ${key.tonic} ${key.scale}. Grey notes: outside this scale. Dashed outlines show before; coloured bars show measured after. Unmeasurable notes keep only their before outline.`}
            </p>
          )}
          {legend.length === 0 ? null : (
            <div className="roll-scale-legend">
              {legend.map((chip, index) => (
                <span key={index} className="chip" data-degree={chip.degree}>
                  {`${chip.syllable} ${chip.name}${index === 7 ? ' ↑' : ''}`}
                </span>
              ))}
            </div>
          )}
          <div className="btn-row">
            <Button disabled={analysis === null} onClick={() => pan(timeView.start - 0.75 * timeView.span)}>
              Earlier notes
            </Button>
            <span className="mono faint">{`${formatClock(timeView.start, { millis: false })}–${formatClock(timeView.start + timeView.span, { millis: false })}`}</span>
            <Button disabled={analysis === null} onClick={() => pan(timeView.start + 0.75 * timeView.span)}>
              Later notes
            </Button>
            <Button disabled={analysis === null} onClick={() => pan(positionSeconds - timeView.span / 2)}>
              At playhead
            </Button>
          </div>
          {analysis !== null && analysis.warnings.length > 0 ? <p className="faint">{analysis.warnings.join(' ')}</p> : null}
        </div>
      ) : null}
      <div className="btn-row piano-roll-editor-options">
        <label className="check">
          <input type="checkbox" checked={showOriginal} onChange={(event) => setShowOriginal(event.currentTarget.checked)} />
          Original
        </label>
        <label className="check" title={correctedTitle}>
          <input
            type="checkbox"
            checked={correctedChoice}
            disabled={renderPitch === null}
            onChange={(event) => setCorrectedChoice(event.currentTarget.checked)}
          />
          Corrected
        </label>
        <div className="segmented" role="group" aria-label="Timeline ruler">
          <Button aria-pressed={ruler === 'time'} onClick={() => setRuler('time')}>
            Time
          </Button>
          <Button aria-pressed={ruler === 'beats'} onClick={() => setRuler('beats')}>
            Bars &amp; beats
          </Button>
        </div>
        {ruler === 'beats' ? (
          <>
            <span className="mono faint">{`♩ ${bpm} BPM${rollView.beatGrid === null || rollView.beatGrid === undefined ? ' (default)' : ''}`}</span>
            <span className="mono faint">{`Grid 1/${gridSubdivision(timeView.span, bpm, plotWidth, grid.meter.denominator) * grid.meter.denominator}`}</span>
          </>
        ) : null}
      </div>
      {duration === null ? null : rollView.trackOverview !== undefined ? (
        rollView.trackOverview({
          duration,
          start: timeView.start,
          span: timeView.span,
          position: positionSeconds,
          playing,
          currentPosition: transport.currentPosition,
          loop: shownLoop,
          enabled: onSeek !== undefined,
          seek: seekFromStrip,
          pan: panFromStrip,
        })
      ) : (
        <VocalWaveform
          peaks={rollView.vocalWaveform ?? []}
          duration={duration}
          viewStart={timeView.start}
          span={timeView.span}
          position={positionSeconds}
          playing={playing}
          currentPosition={transport.currentPosition}
          loopRange={shownLoop}
          enabled={onSeek !== undefined}
          onSeek={seekFromStrip}
          onPan={panFromStrip}
        />
      )}
      <div className="piano-roll-pitch btn-row" role="group" aria-label="Pitch height">
        <Button icon="zoom-out" aria-label="Zoom pitch out" title="Show more pitch lanes" disabled={analysis === null} onClick={() => zoomPitch(2)} />
        <Button icon="zoom-in" aria-label="Zoom pitch in" title="Enlarge pitch lanes" disabled={analysis === null} onClick={() => zoomPitch(0.5)} />
        <Button disabled={analysis === null} onClick={() => setPitchChoice(null)}>
          Fit pitch
        </Button>
        <Button icon="arrow-down" aria-label="Lower pitch lanes" disabled={analysis === null} onClick={() => shiftPitch(-3)} />
        <Button icon="arrow-up" aria-label="Higher pitch lanes" disabled={analysis === null} onClick={() => shiftPitch(3)} />
        <span className="mono faint">{`${noteName(pitch.low)}–${noteName(pitch.high)}`}</span>
      </div>
      {rollView.songLanes === undefined ? null : <div className="roll-song-lanes">{rollView.songLanes(timeView, markerHost)}</div>}
      <div className="roll-timeline" ref={timeline} role="group" aria-label={timeLabel}>
        <div className="roll-corner" />
        <div
          className="roll-ruler"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
          onLostPointerCapture={onPointerCancel}
        >
          {ticks.map((tick) => (
            <span
              key={tick.seconds}
              className="ruler-tick"
              data-bar={tick.major ? 'true' : undefined}
              data-subdivision={tick.subdivision ? 'true' : undefined}
              title={tick.title}
              style={{ left: timePercent(tick.seconds, timeView.start, timeView.span) }}
            >
              {tick.label}
            </span>
          ))}
          {edit.markers === undefined || duration === null ? null : (
            <PianoMarkers
              markers={edit.markers}
              start={timeView.start}
              span={timeView.span}
              duration={duration}
              enabled={edit.onMarkers !== undefined}
              preview={markerPreview}
              onPreview={setMarkerPreview}
              onChange={(markers) => edit.onMarkers?.(markers)}
              onSeek={(seconds) => seek(seconds)}
            />
          )}
        </div>
        <div className="roll-lane-labels" aria-hidden="true">
          {laneNumbers.map((m) => {
            const degree = scaleDegree(m, key);
            const syllable = degree === null || key === null ? '' : scaleSyllable(degree, key);
            const name = noteName(m);
            return (
              <div
                key={m}
                className="roll-lane-label"
                data-degree={degree ?? undefined}
                data-in-scale={inScale(m, key) ?? undefined}
                data-black={isBlackKey(m) ? 'true' : undefined}
                data-octave={((m % 12) + 12) % 12 === 0 ? 'true' : undefined}
                title={syllable === '' ? name : `${syllable} · ${name}`}
                style={{ top: `${((pitch.high - m) / lanes) * 100}%`, height: `${100 / lanes}%` }}
              >
                {syllable === '' ? null : <span className="roll-solfege">{syllable}</span>}
                <span>{name}</span>
              </div>
            );
          })}
        </div>
        <div
          className="roll-plot"
          ref={plot}
          tabIndex={0}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
          onLostPointerCapture={onPointerCancel}
          onDoubleClick={onDoubleClick}
          onContextMenu={onContextMenu}
          onKeyDown={onPlotKey}
        >
          {analysis === null ? null : (
            <PitchLane
              analysis={analysis}
              duration={duration ?? 0}
              pitch={pitch}
              viewStart={timeView.start}
              span={timeView.span}
              correctedFrames={guides.measured}
              editedFrames={guides.guides}
              showOriginal={showOriginal}
              showCorrected={showCorrected}
              musicalKey={key}
              noteAttacks={edit.noteAttacks}
              loopRange={shownLoop}
              selectedIds={selectedIds}
              ticks={ticks}
              barBands={barBands}
              visuals={visuals}
              editable={editing.enabled}
              harmonyMarks={marks}
              plotWidth={plotWidth}
            />
          )}
          {noteLabels.map((note) => (
            <span
              key={note.id}
              className="roll-note-label"
              style={{ left: `${note.left * 100}%`, top: `${note.top * 100}%` }}
            >
              {note.text}
            </span>
          ))}
          {edit.markers === undefined ? null : (
            <MarkerLines markers={edit.markers} start={timeView.start} span={timeView.span} preview={markerPreview} />
          )}
          <canvas className="roll-playhead" ref={canvas} aria-hidden="true" />
          {view.kind === 'ready' ? null : (
            <div className="roll-overlay">
              {view.kind === 'empty' && view.reason === 'no-recording' ? (
                <>
                  <strong>No recording loaded</strong>
                  <p>Import a vocal to see its sung pitch here, lane by lane against the nearest notes.</p>
                </>
              ) : view.kind === 'empty' ? (
                <>
                  <strong>Ready to analyse</strong>
                  <p>
                    Analysis finds sung notes, voiced and unvoiced regions, and possible keys. Reanalysis resets note edits, including
                    volume; song markers stay in place.
                  </p>
                </>
              ) : view.kind === 'busy' ? (
                <>
                  <strong>Listening to the vocal…</strong>
                  <p>Finding notes, confidence and key candidates.</p>
                  <ProgressBar label="Analysing" value={view.progress} />
                </>
              ) : (
                <>
                  <strong>{view.title}</strong>
                  <p>{view.detail}</p>
                </>
              )}
            </div>
          )}
        </div>
      </div>
      {analysis === null ? null : (edit.lane?.(timeView) ?? null)}
      {menu !== null && menuIds.length > 0 ? (
        <NotePopup
          point={menu}
          ids={menuIds}
          title={menuTitle}
          editingEnabled={editing.enabled}
          override={editing.overrides.find((entry) => entry.noteId === focusedId)}
          noteCorrection={edit.noteCorrection?.find((entry) => entry.noteId === focusedId)?.amount}
          correctionAmount={edit.correctionAmount ?? 0.5}
          attack={edit.noteAttacks?.find((entry) => entry.noteId === focusedId)}
          vibrato={edit.noteVibrato?.find((entry) => entry.noteId === focusedId)}
          volume={volumeControls}
          hasLengthEdit={edit.noteLengths?.some((entry) => entry.noteId === focusedId) ?? false}
          splitRefusal={refusal}
          splitPossible={splitPossible}
          mergePossible={mergePossible}
          harmony={harmonyChoices()}
          onEdit={edit.onSelectionEdit}
          onSplit={split}
          onMerge={merge}
          onOriginalLength={
            edit.onDragCommit === undefined || focusedNote === null
              ? undefined
              : () =>
                  edit.onDragCommit?.({
                    kind: 'length',
                    noteId: focusedNote.id,
                    offsetSeconds: edit.noteTiming?.find((entry) => entry.noteId === focusedNote.id)?.offsetSeconds ?? 0,
                    durationSeconds: lengthOf(focusedNote),
                  })
          }
          onClearHighlight={() => {
            clearHighlight();
            setMenu(null);
          }}
          onClose={(byEscape) => {
            setMenu(null);
            if (byEscape) plot.current?.focus({ preventScroll: true });
          }}
        />
      ) : null}
    </section>
  );
});
