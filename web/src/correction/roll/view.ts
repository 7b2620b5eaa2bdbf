// The piano roll's window on the song: a time view across and semitone lanes down, the ruler's
// ticks, the length-drag limits and the playhead. Pure view logic; nothing here talks to the
// back end.
import { barAtQuarter, barsOverQuarters, type BarGrid } from '../../domain/barGrid';
import { formatClock } from '../../domain/format';

export interface TimeView {
  start: number;
  span: number;
}

/** MIDI numbers of the lowest and highest lane, both inclusive. */
export interface PitchView {
  low: number;
  high: number;
}

export type RulerMode = 'time' | 'beats';

export interface RulerTick {
  seconds: number;
  label: string;
  major: boolean;
  subdivision: boolean;
  title: string;
}

/** An even-numbered bar's stretch, shaded behind the lanes in the bars-and-beats ruler. */
export interface BarBand {
  start: number;
  end: number;
  bar: number;
}

export interface Peak {
  min: number;
  max: number;
}

const MIN_SPAN_SECONDS = 2;
const MIN_LANES = 5;

/** A song shorter than this counts as this long in every time clamp, so spans stay positive. */
const MIN_DURATION = 0.001;
const EPSILON = 1e-9;

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function clampTimeView(duration: number, start: number, span: number): TimeView {
  const d = Number.isFinite(duration) ? Math.max(MIN_DURATION, duration) : MIN_DURATION;
  const s = clamp(Number.isFinite(span) ? span : d, Math.min(MIN_SPAN_SECONDS, d), d);
  return { start: clamp(Number.isFinite(start) ? start : 0, 0, d - s), span: s };
}

/** A zoom centres the view on the anchor. */
export function zoomTimeView(duration: number, view: TimeView, factor: number, anchor: number): TimeView {
  const { span } = clampTimeView(duration, 0, view.span * factor);
  return clampTimeView(duration, anchor - span / 2, span);
}

export function centreTimeView(duration: number, centre: number, span: number): TimeView {
  const s = clampTimeView(duration, 0, span).span;
  return clampTimeView(duration, centre - s / 2, s);
}

export function timeTicks(start: number, span: number): number[] {
  if (!Number.isFinite(start) || !Number.isFinite(span) || span <= 0) return [];
  const step = span <= 4 ? 0.5 : span <= 12 ? 1 : span <= 40 ? 5 : span <= 120 ? 10 : 30;
  const ticks: number[] = [];
  for (let i = Math.ceil(start / step - EPSILON); i * step < start + span; i += 1) ticks.push(i * step);
  return ticks;
}

function boundLanes(bounds: PitchView): number {
  return bounds.high - bounds.low + 1;
}

export function fitPitchView(bounds: PitchView, low: number, count: number): PitchView {
  const lanes = Math.min(boundLanes(bounds), Math.max(MIN_LANES, Math.round(count)));
  const first = Math.max(bounds.low, Math.min(bounds.high - lanes + 1, Math.round(low)));
  return { low: first, high: first + lanes - 1 };
}

/** As `fitPitchView` without rounding, for gestures that move the view continuously. */
export function clampPitchView(bounds: PitchView, low: number, count: number): PitchView {
  const lanes = Math.min(boundLanes(bounds), Math.max(MIN_LANES, count));
  const first = Math.max(bounds.low, Math.min(bounds.high - lanes + 1, low));
  return { low: first, high: first + lanes - 1 };
}

export function zoomPitchView(
  bounds: PitchView,
  view: PitchView,
  factor: number,
  centre = (view.low + view.high) / 2,
): PitchView {
  const count = Math.min(boundLanes(bounds), Math.max(MIN_LANES, Math.round(boundLanes(view) * factor)));
  return fitPitchView(bounds, centre - (count - 1) / 2, count);
}

/** Lane numbers, top lane first. */
export function laneList(view: PitchView): number[] {
  const lanes: number[] = [];
  for (let m = Math.ceil(view.high); m >= Math.floor(view.low); m -= 1) lanes.push(m);
  return lanes;
}

export function timeAtX(x: number, left: number, width: number, duration: number): number {
  if (![x, left, width, duration].every(Number.isFinite) || width <= 0 || duration <= 0) return 0;
  return clamp(((x - left) / width) * duration, 0, duration);
}

export function panStart(start: number, dx: number, width: number, duration: number, span: number): number {
  const moved = width > 0 ? (dx / width) * duration : 0;
  return clampTimeView(duration, start + moved, span).start;
}

/** The waveform strip: one centred vertical bar per peak, in a 40-unit-high box. */
export function waveformPath(peaks: readonly Peak[]): string {
  let largest = 1e-6;
  for (const peak of peaks) largest = Math.max(largest, Math.abs(peak.min), Math.abs(peak.max));
  let path = '';
  peaks.forEach((peak, n) => {
    const r = Math.max(0.25, (Math.max(Math.abs(peak.min), Math.abs(peak.max)) / largest) * 17);
    path += `M${(n + 0.5).toFixed(2)},${(20 - r).toFixed(2)}v${(2 * r).toFixed(2)}`;
  });
  return path;
}

/** The time of the first downbeat. */
export function gridOrigin(phaseSeconds: number, bpm: number, barOffsetBeats = 0): number {
  return phaseSeconds + (barOffsetBeats * 60) / bpm;
}

/** Ticks per beat: 4, 2 or 1 by the pixel width of one beat. */
export function gridSubdivision(span: number, bpm: number, width = 900, denominator = 4): 1 | 2 | 4 {
  if (!(Number.isFinite(span) && span > 0 && Number.isFinite(bpm) && bpm > 0)) return 1;
  const beatPixels = (Math.max(1, width) * (60 / bpm) * (4 / denominator)) / span;
  return beatPixels >= 240 ? 4 : beatPixels >= 120 ? 2 : 1;
}

/** The bands of every other bar across the shown span of a song `duration` long. */
export function barBands(view: TimeView, duration: number, bpm: number, origin: number, grid: BarGrid): BarBand[] {
  const q = 60 / bpm;
  const end = Math.min(view.start + view.span, duration);
  const bands: BarBand[] = [];
  let bar = barAtQuarter(grid, (view.start - origin) / q);
  for (let guard = 0; guard < 20_000; guard += 1) {
    const start = origin + bar.startQuarter * q;
    if (start >= end) break;
    const index = bar.bar > 0 ? bar.bar - 1 : bar.bar;
    if (Math.abs(index % 2) === 1) {
      bands.push({ bar: bar.bar, start: Math.max(start, view.start, 0), end: Math.min(origin + bar.endQuarter * q, end) });
    }
    bar = barAtQuarter(grid, bar.endQuarter);
  }
  return bands;
}

const QUARTER_WORDS = ['', 'e', '&', 'a'];

export function rulerTicks(
  start: number,
  span: number,
  mode: RulerMode,
  bpm: number,
  origin: number,
  grid: BarGrid,
  width = 900,
): RulerTick[] {
  if (!Number.isFinite(start) || !Number.isFinite(span) || span <= 0) return [];
  if (mode === 'time' || !(Number.isFinite(bpm) && bpm > 0) || !Number.isFinite(origin)) {
    const millis = span <= 4;
    return timeTicks(start, span).map((seconds) => {
      const label = formatClock(seconds, { millis });
      return { seconds, label, major: false, subdivision: false, title: label };
    });
  }
  const q = 60 / bpm;
  const { numerator, denominator } = grid.meter;
  const beats = span / q / (4 / denominator);
  const step =
    beats <= Math.max(4, Math.floor(width / 60))
      ? 0
      : 2 ** Math.max(0, Math.ceil(Math.log2(beats / (numerator * Math.max(1, width / 75)))));
  const end = start + span;
  const ticks: RulerTick[] = [];
  for (const bar of barsOverQuarters(grid, (start - origin) / q, (end - origin) / q)) {
    const index = bar.bar > 0 ? bar.bar - 1 : bar.bar;
    if (step > 0 && index % step !== 0 && !bar.shortened) continue;
    const meter = bar.meter;
    const perBeat = step === 0 ? gridSubdivision(span, bpm, width, meter.denominator) : 1;
    const count = step === 0 ? meter.numerator * perBeat : 1;
    const short = bar.shortened ? ` · ${meter.numerator}/${meter.denominator} short bar` : '';
    for (let r = 0; r < count; r += 1) {
      const seconds = origin + (bar.startQuarter + (r / perBeat) * (4 / meter.denominator)) * q;
      if (seconds >= end - EPSILON) break;
      if (seconds < start - EPSILON) continue;
      const beat = Math.floor(r / perBeat);
      const s = Math.round((r / perBeat - beat) * 4);
      const name = `${bar.bar}.${beat + 1}`;
      ticks.push({
        seconds,
        label: s === 0 ? name : QUARTER_WORDS[s]!,
        major: r === 0,
        subdivision: s !== 0,
        title: (s === 0 ? name : `${name} + ${s}/4 beat`) + short,
      });
    }
  }
  return ticks;
}

export interface LengthDrag {
  /** The note as analysed; its length is the reference for the ½×–2× limit. */
  originalStart: number;
  originalEnd: number;
  edge: 'start' | 'end';
  /** The note's effective start and end when the drag began. */
  start: number;
  end: number;
  previousLimit: number;
  nextLimit: number;
}

/** The offset and length a length drag by `dt` seconds gives. */
export function lengthDragValue(drag: LengthDrag, dt: number): { offset: number; duration: number } {
  const length = drag.originalEnd - drag.originalStart;
  let { start, end } = drag;
  const moved = Number.isFinite(dt) ? dt : 0;
  if (drag.edge === 'start') {
    const low = Math.max(drag.previousLimit, drag.originalStart - 0.5, end - 2 * length);
    const high = Math.min(end - 0.5 * length, drag.originalStart + 0.5);
    if (low <= high) start = clamp(start + moved, low, high);
  } else {
    const low = start + 0.5 * length;
    const high = Math.min(drag.nextLimit, start + 2 * length);
    if (low <= high) end = clamp(end + moved, low, high);
  }
  return { offset: start - drag.originalStart, duration: end - start };
}

/** The 2D drawing calls the playhead uses; a real canvas context has them all. */
export type PlayheadContext = Pick<
  CanvasRenderingContext2D,
  'clearRect' | 'fillRect' | 'beginPath' | 'moveTo' | 'lineTo' | 'closePath' | 'fill'
> & { fillStyle: CanvasRenderingContext2D['fillStyle'] };

/** Draws the playhead in device pixels; nothing but a clear for a fraction outside [0, 1]. */
export function drawPlayhead(
  context: PlayheadContext,
  width: number,
  height: number,
  fraction: number | null | undefined,
  colour: string,
  ratio: number,
): void {
  context.clearRect(0, 0, width, height);
  if (fraction === null || fraction === undefined || !Number.isFinite(fraction) || fraction < 0 || fraction > 1) return;
  const w = Math.max(1, Math.round(1.5 * ratio));
  const x = clamp(Math.round(fraction * width), 0, width - w);
  context.fillStyle = colour;
  context.fillRect(x, 0, w, height);
  const middle = x + w / 2;
  context.beginPath();
  context.moveTo(middle - 4 * ratio, 0);
  context.lineTo(middle + 4 * ratio, 0);
  context.lineTo(middle, 7 * ratio);
  context.closePath();
  context.fill();
}
