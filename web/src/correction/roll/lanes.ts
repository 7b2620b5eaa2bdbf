// What the piano roll draws inside its plot and how a point on it is matched to a note: pitch
// curves, each note's before, after and target bars, the edited-pitch guides, the pitch range and
// the scale colouring. Pure functions of the page.
import {
  PITCH_CLASSES,
  type CorrectedAudio,
  type MusicalKey,
  type NoteLength,
  type NoteOverride,
  type NoteTiming,
  type PitchAnalysis,
  type PitchFrame,
  type SungNote,
  type TuningSettings,
} from '../../domain/audio';
import { midiFromHz } from '../../domain/format';
import { firstAtOrAfter } from '../../domain/noteEdits';
import type { RenderView } from '../../domain/session';
import type { PitchView, TimeView } from './view';

/** Units of one lane in the plot's SVG; the plot is 1000 units wide. */
export const LANE_UNITS = 18;
export const PLOT_UNITS = 1000;
const MIN_CONFIDENCE = 0.6;
const JOIN_SECONDS = 0.05;
const JOIN_SEMITONES = 6;
const HIT_RADIUS_PX = 6;

/** One note being dragged: where the drag would put it. */
export interface DragPreview {
  noteId: string;
  midi: number;
  offset: number;
  duration: number;
}

export interface RenderPitch {
  audio: CorrectedAudio;
  frames: PitchFrame[];
  stale: boolean;
}

export interface NoteVisual {
  original: SungNote;
  /** The measured-after note, when it is shown. */
  corrected: SungNote | null;
  target: SungNote | null;
  active: { note: SungNote; height: number } | null;
  offset: number | null;
  /** The note as the user now hears or will hear it. */
  effective: SungNote;
}

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
  startHandle: boolean;
  endHandle: boolean;
}

interface LoopBox {
  left: number;
  width: number;
  startHidden: boolean;
  endHidden: boolean;
}

export interface GuideInputs {
  notes: readonly SungNote[];
  analysisFrames: readonly PitchFrame[];
  correctedFrames: readonly PitchFrame[];
  measured: ReadonlyMap<string, SungNote>;
  overrides: readonly NoteOverride[];
  noteTiming: readonly NoteTiming[] | undefined;
  renderedSettings: TuningSettings | null;
  preview: readonly DragPreview[];
  noteLengths: readonly NoteLength[] | undefined;
}

export interface HitLayer {
  notes: readonly SungNote[];
  frames: readonly PitchFrame[];
  bars: boolean;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface LegendChip {
  degree: number;
  syllable: string;
  name: string;
}

function drawable(frame: PitchFrame): boolean {
  return (
    frame.frequencyHz !== null &&
    Number.isFinite(frame.frequencyHz) &&
    frame.frequencyHz > 0 &&
    frame.confidence >= MIN_CONFIDENCE
  );
}

function joined(a: PitchFrame, b: PitchFrame): boolean {
  return (
    drawable(a) &&
    drawable(b) &&
    Math.abs(b.timeSeconds - a.timeSeconds) <= JOIN_SECONDS &&
    Math.abs(midiFromHz(b.frequencyHz!) - midiFromHz(a.frequencyHz!)) <= JOIN_SEMITONES
  );
}

export function currentRenderPitch(render: RenderView, assetId: string | null): RenderPitch | null {
  if (render.kind !== 'current' && render.kind !== 'stale') return null;
  const audio = render.render;
  if (audio.assetId !== assetId || audio.pitchFrames.length === 0) return null;
  return { audio, frames: audio.pitchFrames, stale: render.kind === 'stale' };
}

/** The frames joined to their predecessor or successor; an isolated frame is never drawn. */
function connectedFrames(frames: readonly PitchFrame[]): PitchFrame[] {
  return frames.filter(
    (frame, i) => (i > 0 && joined(frames[i - 1]!, frame)) || (i + 1 < frames.length && joined(frame, frames[i + 1]!)),
  );
}

/** How far, in plot units, a column's lowest or highest point must lie beyond its ends to be drawn. */
const COLUMN_SPREAD = LANE_UNITS / 100;

/**
 * Polylines, as SVG point lists, of the frames that overlap the view. With `columns`, the pixel
 * columns the view is drawn across, a line keeps at most four points a column: its first and last
 * there, and its lowest and highest when they reach beyond those, so a wide view draws as many
 * points as it has pixels, not frames, and looks the same.
 */
export function curveLines(frames: readonly PitchFrame[], start: number, span: number, high: number, columns?: number): string[] {
  const lines: string[] = [];
  if (!(span > 0)) return lines;
  const end = start + span;
  const perUnit = columns !== undefined && columns > 0 ? columns / PLOT_UNITS : null;
  let from = 0;
  while (from + 1 < frames.length && frames[from + 1]!.timeSeconds < start) from += 1;
  let points: string[] = [];
  const point = (x: number, y: number) => points.push(`${x.toFixed(2)},${y.toFixed(2)}`);
  // The column being gathered: its first, last, topmost (least y) and bottommost point, the
  // extremes with their order in the column.
  let column = 0;
  let count = 0;
  let firstX = 0;
  let firstY = 0;
  let lastX = 0;
  let lastY = 0;
  let topX = 0;
  let topY = 0;
  let topAt = 0;
  let bottomX = 0;
  let bottomY = 0;
  let bottomAt = 0;
  const emit = () => {
    if (count === 0) return;
    point(firstX, firstY);
    if (count > 1) {
      const top = topAt > 0 && topAt < count - 1 && topY < Math.min(firstY, lastY) - COLUMN_SPREAD;
      const bottom = bottomAt > 0 && bottomAt < count - 1 && bottomY > Math.max(firstY, lastY) + COLUMN_SPREAD;
      if (top && (!bottom || topAt < bottomAt)) point(topX, topY);
      if (bottom) point(bottomX, bottomY);
      if (top && bottom && bottomAt < topAt) point(topX, topY);
      point(lastX, lastY);
    }
    count = 0;
  };
  const flush = () => {
    emit();
    if (points.length > 1) lines.push(points.join(' '));
    points = [];
  };
  for (let i = from; i < frames.length; i += 1) {
    if (i > 0 && frames[i - 1]!.timeSeconds > end) break;
    const frame = frames[i]!;
    if (i > from && !joined(frames[i - 1]!, frame)) flush();
    if (!drawable(frame)) {
      flush();
      continue;
    }
    const x = ((frame.timeSeconds - start) / span) * PLOT_UNITS;
    const y = (high + 0.5 - midiFromHz(frame.frequencyHz!)) * LANE_UNITS;
    const at = perUnit === null ? i : Math.floor(x * perUnit);
    if (count > 0 && at !== column) emit();
    column = at;
    if (count === 0) {
      firstX = topX = bottomX = x;
      firstY = topY = bottomY = y;
      topAt = bottomAt = 0;
    } else if (y < topY) {
      topX = x;
      topY = y;
      topAt = count;
    } else if (y > bottomY) {
      bottomX = x;
      bottomY = y;
      bottomAt = count;
    }
    lastX = x;
    lastY = y;
    count += 1;
  }
  flush();
  return lines;
}

function sorted(frames: readonly PitchFrame[]): boolean {
  for (let i = 1; i < frames.length; i += 1) if (frames[i]!.timeSeconds < frames[i - 1]!.timeSeconds) return false;
  return true;
}

function median(values: number[]): number {
  values.sort((a, b) => a - b);
  const middle = values.length >>> 1;
  return values.length % 2 === 1 ? values[middle]! : (values[middle - 1]! + values[middle]!) / 2;
}

/**
 * Each note moved to where the render put it, with its pitch as the render measured it. A note
 * that a timing move covers only in part cannot be measured and is left out.
 */
export function measuredCorrectedNotes(
  notes: readonly SungNote[],
  audio: CorrectedAudio | null,
  noteLengths: readonly NoteLength[] | undefined,
): Map<string, SungNote> {
  const result = new Map<string, SungNote>();
  if (audio === null || audio.pitchFrames.length === 0) return result;
  const moves = audio.timingMoves;
  if (moves.some((move) => !Number.isFinite(move.sourceStartSeconds) || !Number.isFinite(move.sourceEndSeconds))) {
    return result;
  }
  let frames = connectedFrames(audio.pitchFrames);
  if (!sorted(frames)) frames = frames.slice().sort((a, b) => a.timeSeconds - b.timeSeconds);
  const lengths = new Map((noteLengths ?? []).map((entry) => [entry.noteId, entry.durationSeconds]));
  for (const note of notes) {
    const own = note.endSeconds - note.startSeconds;
    const length = lengths.get(note.id) ?? own;
    const bodyStart = note.startSeconds + 0.2 * own;
    const bodyEnd = note.endSeconds - 0.2 * own;
    const holding = moves.find((move) => move.sourceStartSeconds <= bodyStart && move.sourceEndSeconds >= bodyEnd);
    let shift = 0;
    if (holding !== undefined) shift = holding.targetSeconds - holding.sourceSeconds;
    else if (moves.some((move) => move.sourceStartSeconds < bodyEnd && move.sourceEndSeconds > bodyStart)) continue;
    const start = note.startSeconds + shift;
    const from = start + 0.2 * length;
    const to = start + 0.8 * length;
    const values: number[] = [];
    let first = Number.NaN;
    let last = Number.NaN;
    for (let i = firstAtOrAfter(frames, from); i < frames.length && frames[i]!.timeSeconds <= to; i += 1) {
      const frame = frames[i]!;
      values.push(midiFromHz(frame.frequencyHz!));
      if (values.length === 1) first = frame.timeSeconds;
      last = frame.timeSeconds;
    }
    if (values.length < 3 || last - first < 0.3 * length) continue;
    result.set(note.id, { ...note, startSeconds: start, endSeconds: start + length, measuredMidi: median(values) });
  }
  return result;
}

export function pitchBounds(
  analysis: PitchAnalysis | null,
  overrides: readonly NoteOverride[],
  correctedFrames: readonly PitchFrame[],
): PitchView {
  if (analysis === null || analysis.notes.length === 0) return { low: 48, high: 72 };
  const values: number[] = [];
  for (const note of analysis.notes) values.push(note.measuredMidi, note.suggestedMidi ?? note.measuredMidi);
  for (const override of overrides) if (override.mode === 'target') values.push(override.midi);
  for (const frame of connectedFrames(correctedFrames)) {
    const hz = frame.frequencyHz!;
    if (hz >= 60 && hz <= 1200) values.push(midiFromHz(hz));
  }
  const finite = values.filter(Number.isFinite);
  if (finite.length === 0) return { low: 48, high: 72 };
  const low = Math.floor(Math.min(...finite)) - 2;
  return { low, high: Math.max(Math.ceil(Math.max(...finite)) + 2, low + 8) };
}

function byNote<T extends { noteId: string }>(list: readonly T[] | undefined): Map<string, T> {
  return new Map((list ?? []).map((entry) => [entry.noteId, entry]));
}

function moved(note: SungNote, start: number, length: number, midi: number): SungNote {
  return { ...note, startSeconds: start, endSeconds: start + length, measuredMidi: midi };
}

export function noteVisuals(
  notes: readonly SungNote[],
  measured: ReadonlyMap<string, SungNote>,
  overrides: readonly NoteOverride[],
  noteTiming: readonly NoteTiming[] | undefined,
  noteLengths: readonly NoteLength[] | undefined,
  preview: readonly DragPreview[],
  showOriginal: boolean,
  showCorrected: boolean,
): NoteVisual[] {
  const overrideOf = byNote(overrides);
  const timingOf = byNote(noteTiming);
  const lengthOf = byNote(noteLengths);
  const previewOf = byNote(preview);
  return notes.map((original) => {
    const after = measured.get(original.id) ?? null;
    const override = overrideOf.get(original.id);
    const dragged = previewOf.get(original.id);
    const offset = dragged?.offset ?? timingOf.get(original.id)?.offsetSeconds ?? null;
    const lengthEdit = dragged?.duration ?? lengthOf.get(original.id)?.durationSeconds ?? null;
    const length = lengthEdit ?? original.endSeconds - original.startSeconds;
    const base = after ?? original;
    const start = offset === null ? base.startSeconds : original.startSeconds + offset;
    const targetMidi =
      dragged?.midi ??
      (override?.mode === 'target' ? override.midi : override?.mode === 'unchanged' ? null : original.suggestedMidi);
    const hasTarget =
      dragged !== undefined ||
      override?.mode === 'target' ||
      offset !== null ||
      lengthEdit !== null ||
      (after === null && targetMidi !== null && targetMidi !== Math.round(original.measuredMidi));
    const target = hasTarget ? moved(base, start, length, targetMidi ?? base.measuredMidi) : null;
    const corrected =
      showCorrected && after !== null && Math.abs(after.endSeconds - after.startSeconds - length) <= 1e-4 ? after : null;
    const active =
      target !== null
        ? { note: target, height: 14 }
        : corrected !== null
          ? { note: corrected, height: 8 }
          : showOriginal
            ? { note: original, height: 8 }
            : null;
    const shown = showCorrected && after !== null ? after : original;
    const shownStart = offset === null ? shown.startSeconds : original.startSeconds + offset;
    const effective = target ?? moved(shown, shownStart, length, shown.measuredMidi);
    return { original, corrected, target, active, offset, effective };
  });
}

export function noteBox(
  active: { note: SungNote; height: number },
  view: TimeView,
  pitch: PitchView,
  widthPx: number,
): Box | null {
  const lanes = pitch.high - pitch.low + 1;
  const { span, start } = view;
  if (!(span > 0) || !(lanes > 0)) return null;
  const note = active.note;
  if (note.endSeconds <= start || note.startSeconds >= start + span) return null;
  const left = Math.max(0, (note.startSeconds - start) / span);
  const right = Math.min(1, (note.endSeconds - start) / span);
  const centre = (pitch.high + 0.5 - note.measuredMidi) / lanes;
  const half = active.height / LANE_UNITS / lanes / 2;
  const top = Math.max(0, centre - half);
  const bottom = Math.min(1, centre + half);
  if (right <= left || bottom <= top) return null;
  const wide = (right - left) * widthPx >= 20;
  return {
    left,
    right,
    top,
    bottom,
    startHandle: wide && note.startSeconds >= start,
    endHandle: wide && note.endSeconds <= start + span,
  };
}

export function loopBox(loop: { startSeconds: number; endSeconds: number }, start: number, span: number): LoopBox | null {
  if (!(span > 0)) return null;
  const end = start + span;
  if (loop.endSeconds <= start || loop.startSeconds >= end) return null;
  const left = Math.max(0, (loop.startSeconds - start) / span);
  const right = Math.min(1, (loop.endSeconds - start) / span);
  return { left, width: right - left, startHidden: loop.startSeconds < start, endHidden: loop.endSeconds > end };
}

function framesWithin(frames: readonly PitchFrame[], start: number, end: number): PitchFrame[] {
  const out: PitchFrame[] = [];
  for (let i = firstAtOrAfter(frames, start); i < frames.length && frames[i]!.timeSeconds < end; i += 1) out.push(frames[i]!);
  return out;
}

/**
 * The pitch each unapplied edit will give, drawn in place of the measured curve: the note's
 * frames moved by its time shift, stretched to its new length and transposed by its pitch change.
 */
export function editGuides(inputs: GuideInputs): { guides: PitchFrame[][]; measured: PitchFrame[] } {
  const overrideOf = byNote(inputs.overrides);
  const timingOf = byNote(inputs.noteTiming);
  const lengthOf = byNote(inputs.noteLengths);
  const previewOf = byNote(inputs.preview);
  const renderedOverride = byNote(inputs.renderedSettings?.noteOverrides);
  const renderedTiming = byNote(inputs.renderedSettings?.noteTiming);
  const guides: PitchFrame[][] = [];
  const spans: [number, number][] = [];
  for (const note of inputs.notes) {
    const after = inputs.measured.get(note.id);
    const base = after ?? note;
    const dragged = previewOf.get(note.id);
    const override = overrideOf.get(note.id);
    const targetMidi = dragged?.midi ?? (override?.mode === 'target' ? override.midi : null);
    const rendered = renderedOverride.get(note.id);
    const renderedMidi = rendered?.mode === 'target' ? rendered.midi : null;
    const offset = dragged?.offset ?? timingOf.get(note.id)?.offsetSeconds ?? null;
    const pitchChanged =
      dragged !== undefined || (override?.mode === 'target' && (after === undefined || override.midi !== renderedMidi));
    const timingChanged =
      dragged !== undefined ||
      (offset !== null && (after === undefined || offset !== (renderedTiming.get(note.id)?.offsetSeconds ?? null)));
    const baseLength = base.endSeconds - base.startSeconds;
    const length = dragged?.duration ?? lengthOf.get(note.id)?.durationSeconds ?? note.endSeconds - note.startSeconds;
    const lengthChanged = Math.abs(length - baseLength) > 1e-6;
    if (!pitchChanged && !timingChanged && !lengthChanged) continue;
    const semitones = pitchChanged && targetMidi !== null ? targetMidi - (renderedMidi ?? base.measuredMidi) : 0;
    const shift = offset === null ? 0 : note.startSeconds + offset - base.startSeconds;
    if (Math.abs(semitones) < 1e-9 && Math.abs(shift) < 1e-9 && !lengthChanged) continue;
    const source = after !== undefined ? inputs.correctedFrames : inputs.analysisFrames;
    const stretch = baseLength > 0 ? length / baseLength : 1;
    const ratio = 2 ** (semitones / 12);
    const guide = framesWithin(source, base.startSeconds, base.endSeconds).map((frame) => ({
      ...frame,
      timeSeconds: base.startSeconds + shift + (frame.timeSeconds - base.startSeconds) * stretch,
      frequencyHz: frame.frequencyHz === null ? null : frame.frequencyHz * ratio,
    }));
    if (!guide.some(drawable)) continue;
    guides.push(guide);
    spans.push([base.startSeconds, base.endSeconds], [base.startSeconds + shift, base.startSeconds + shift + length]);
  }
  if (spans.length === 0) return { guides, measured: inputs.correctedFrames.slice() };
  const measured = inputs.correctedFrames.map((frame) =>
    spans.some(([from, to]) => frame.timeSeconds >= from && frame.timeSeconds <= to) ? { ...frame, frequencyHz: null } : frame,
  );
  return { guides, measured };
}

function segmentDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared > 0 ? Math.min(1, Math.max(0, ((px - ax) * dx + (py - ay) * dy) / lengthSquared)) : 0;
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/** The note whose bar or curve lies within 6 px of the point, nearest first; null for none. */
export function noteAtPoint(
  point: { x: number; y: number },
  rect: Rect,
  view: { time: TimeView; pitch: PitchView },
  layers: readonly HitLayer[],
): string | null {
  const { time, pitch } = view;
  const lanes = pitch.high - pitch.low + 1;
  if (!(rect.width > 0 && rect.height > 0 && time.span > 0 && lanes > 0)) return null;
  const { x, y } = point;
  if (x < rect.left || x > rect.left + rect.width || y < rect.top || y > rect.top + rect.height) return null;
  const laneHeight = rect.height / lanes;
  const viewEnd = time.start + time.span;
  const xAt = (t: number) => rect.left + ((t - time.start) / time.span) * rect.width;
  const yAt = (m: number) => rect.top + ((pitch.high + 0.5 - m) / lanes) * rect.height;
  let best: string | null = null;
  let bestDistance = HIT_RADIUS_PX;
  for (const layer of layers) {
    for (const note of layer.notes) {
      if (note.endSeconds <= time.start || note.startSeconds >= viewEnd) continue;
      const left = xAt(Math.max(note.startSeconds, time.start));
      const right = xAt(Math.min(note.endSeconds, viewEnd));
      const u = x < left ? left - x : x > right ? x - right : 0;
      if (u > HIT_RADIUS_PX) continue;
      let distance = Number.POSITIVE_INFINITY;
      if (layer.bars) distance = Math.hypot(u, Math.max(0, Math.abs(y - yAt(note.measuredMidi)) - (laneHeight * 4) / LANE_UNITS));
      const frames = layer.frames;
      for (let i = firstAtOrAfter(frames, note.startSeconds) + 1; i < frames.length; i += 1) {
        const b = frames[i]!;
        if (b.timeSeconds > note.endSeconds) break;
        const a = frames[i - 1]!;
        if (a.timeSeconds < note.startSeconds || !joined(a, b)) continue;
        distance = Math.min(
          distance,
          segmentDistance(x, y, xAt(a.timeSeconds), yAt(midiFromHz(a.frequencyHz!)), xAt(b.timeSeconds), yAt(midiFromHz(b.frequencyHz!))),
        );
      }
      if (distance < bestDistance || (best === null && distance <= bestDistance)) {
        best = note.id;
        bestDistance = distance;
      }
    }
  }
  return best;
}

const MAJOR_STEPS = [0, 2, 4, 5, 7, 9, 11];
const MINOR_STEPS = [0, 2, 3, 5, 7, 8, 10];
const MAJOR_SYLLABLES = ['Do', 'Re', 'Mi', 'Fa', 'So', 'La', 'Ti'];
const MINOR_SYLLABLES = ['Do', 'Re', 'Me', 'Fa', 'So', 'Le', 'Te'];

function steps(key: MusicalKey): number[] {
  return key.scale === 'minor' ? MINOR_STEPS : MAJOR_STEPS;
}

function interval(m: number, key: MusicalKey): number {
  return (((Math.round(m) - PITCH_CLASSES.indexOf(key.tonic)) % 12) + 12) % 12;
}

export function inScale(m: number, key: MusicalKey | null): boolean | null {
  if (key === null) return null;
  if (key.scale === 'chromatic') return true;
  return steps(key).includes(interval(m, key));
}

export function scaleDegree(m: number, key: MusicalKey | null): number | null {
  if (key === null || key.scale === 'chromatic') return null;
  const degree = steps(key).indexOf(interval(m, key));
  return degree < 0 ? null : degree;
}

export function scaleSyllable(degree: number, key: MusicalKey): string {
  return (key.scale === 'minor' ? MINOR_SYLLABLES : MAJOR_SYLLABLES)[degree % 7]!;
}

/** The seven steps of the key and its octave, for the legend. */
export function scaleLegend(key: MusicalKey | null): LegendChip[] {
  if (key === null || key.scale === 'chromatic') return [];
  const tonic = PITCH_CLASSES.indexOf(key.tonic);
  return [...steps(key), 12].map((step, index) => ({
    degree: index % 7,
    syllable: scaleSyllable(index, key),
    name: PITCH_CLASSES[(tonic + step) % 12]!,
  }));
}

export type HarmonyMark = 'chord' | 'hold';

/** Each marked note's harmony choice; pass a list only when its marking is offered. */
export function harmonyMarks(
  chordNotes: readonly string[] | undefined,
  holdNotes: readonly string[] | undefined,
): ReadonlyMap<string, HarmonyMark> {
  const marks = new Map<string, HarmonyMark>();
  for (const id of holdNotes ?? []) marks.set(id, 'hold');
  for (const id of chordNotes ?? []) marks.set(id, 'chord');
  return marks;
}
