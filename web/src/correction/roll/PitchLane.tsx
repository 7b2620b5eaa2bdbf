// The roll's plot: semitone lanes, grid, loop, note bars and pitch curves in one SVG of 1000 units
// across and 18 units a lane, stretched to the plot; outlines and handles lie over it in HTML so
// that they keep their pixel sizes.
import { memo, useMemo, type ReactNode } from 'react';
import type { MusicalKey, NoteAttack, PitchAnalysis, PitchFrame } from '../../domain/audio';
import { formatCents, formatClock, isBlackKey, noteName } from '../../domain/format';
import { curveLines, curvePiece, inScale, LANE_UNITS, loopBox, noteBox, PLOT_UNITS, scaleDegree, sorted, type HarmonyMark, type NoteVisual } from './lanes';
import { laneList, type PitchView, type RulerTick } from './view';

export interface BarBand {
  start: number;
  end: number;
  bar: number;
}

export interface PitchLaneProps {
  analysis: PitchAnalysis | null;
  duration: number;
  pitch: PitchView;
  viewStart: number;
  span: number;
  correctedFrames: readonly PitchFrame[];
  editedFrames: readonly PitchFrame[][];
  showOriginal: boolean;
  showCorrected: boolean;
  musicalKey: MusicalKey | null;
  noteAttacks: readonly NoteAttack[] | undefined;
  loopRange: { startSeconds: number; endSeconds: number } | null;
  selectedIds: readonly string[];
  ticks: readonly RulerTick[];
  barBands: readonly BarBand[];
  visuals: readonly NoteVisual[];
  editable: boolean;
  plotWidth: number;
  /** Notes marked for the harmony voices, drawn with a strip under the note. */
  harmonyMarks?: ReadonlyMap<string, HarmonyMark>;
}

export const EDITED_TITLE = 'Edited pitch preview · Measured pitch follows the applied correction';
const UNCERTAIN = 0.6;
const HARMONY_TITLES: Record<HarmonyMark, string> = {
  chord: 'Harmony on the chord',
  hold: 'Harmony keeps the note before',
};
const DEFAULT_OPENING_MS = 300;
const NO_FRAMES: readonly PitchFrame[] = [];

function percent(fraction: number): string {
  return `${(fraction * 100).toFixed(3)}%`;
}

function noteTitle(visual: NoteVisual): string {
  const shown = visual.effective;
  const head = `${noteName(visual.original.measuredMidi)} · ${formatClock(shown.startSeconds)}–${formatClock(shown.endSeconds)}`;
  const after = visual.corrected;
  if (after === null) return `${head} · corrected centre unavailable`;
  return `${head} · measured after: ${noteName(after.measuredMidi)} (${formatCents(100 * (after.measuredMidi - Math.round(after.measuredMidi)))})`;
}

function NoteGroupView({
  visual, scale, high, showOriginal, selected, editable, musicalKey, harmony,
}: {
  visual: NoteVisual;
  /** Plot units per second: notes are drawn at song time × scale, the view moves the viewBox. */
  scale: number;
  high: number;
  showOriginal: boolean;
  selected: boolean;
  editable: boolean;
  musicalKey: MusicalKey | null;
  harmony: HarmonyMark | undefined;
}) {
  const { original, corrected, target } = visual;
  const x = (t: number) => t * scale;
  const y = (m: number) => (high + 0.5 - m) * LANE_UNITS;
  const bar = (note: { startSeconds: number; endSeconds: number; measuredMidi: number }, height: number) => ({
    x: x(note.startSeconds),
    y: y(note.measuredMidi) - height / 2,
    width: Math.max(0, x(note.endSeconds) - x(note.startSeconds)),
    height,
  });
  const uncertain = original.confidence < UNCERTAIN;
  const degreeOf = (m: number) => scaleDegree(m, musicalKey) ?? undefined;
  const offsetMs = visual.offset === null ? null : Math.round(visual.offset * 1000);
  return (
    <g data-note-id={original.id} data-editable={String(editable)} data-note-selected={String(selected)} data-harmony={harmony}>
      <title>{harmony === undefined ? noteTitle(visual) : `${noteTitle(visual)} · ${HARMONY_TITLES[harmony]}`}</title>
      {harmony === undefined ? null : (
        <rect className="note-harmony-mark" data-harmony={harmony} {...bar(visual.active?.note ?? original, 2)} y={y((visual.active?.note ?? original).measuredMidi) + 6} />
      )}
      {showOriginal ? (
        <rect className={uncertain ? 'note-before note-uncertain' : 'note-before'} rx={2} {...bar(original, 8)} />
      ) : null}
      {corrected !== null && showOriginal && Math.abs(corrected.measuredMidi - original.measuredMidi) > 0.02 ? (
        <line
          className="note-movement"
          x1={x(original.startSeconds)}
          y1={y(original.measuredMidi)}
          x2={x(corrected.startSeconds)}
          y2={y(corrected.measuredMidi)}
        />
      ) : null}
      {corrected !== null ? (
        <rect
          className={uncertain ? 'note-sung note-after note-uncertain' : 'note-sung note-after'}
          data-degree={degreeOf(corrected.measuredMidi)}
          rx={2}
          {...bar(corrected, 8)}
        />
      ) : null}
      {target !== null ? (
        <rect className="note-drag-target" data-degree={degreeOf(target.measuredMidi)} rx={3} {...bar(target, 14)}>
          <title>
            {`Your target: ${noteName(target.measuredMidi)}${offsetMs === null ? '' : ` · ${offsetMs} ms from original`}`}
          </title>
        </rect>
      ) : null}
    </g>
  );
}

const NoteGroup = memo(NoteGroupView);

/** Pieces a view's span of pitch curve is cut into: the browser paints only those in sight. */
const CURVE_PIECES = 8;

/**
 * The curve lines of the frames' pieces, each computed once per frames, span and top lane; none
 * for frames out of time order, which are drawn over the strip's whole window instead.
 */
function usePieces(frames: readonly PitchFrame[], span: number, high: number): ((piece: number) => string[]) | null {
  return useMemo(() => {
    if (!sorted(frames)) return null;
    const pieces = new Map<number, string[]>();
    return (piece: number) => {
      let lines = pieces.get(piece);
      if (lines === undefined) {
        lines = curvePiece(frames, piece, span / CURVE_PIECES, span, high);
        pieces.set(piece, lines);
      }
      return lines;
    };
  }, [frames, span, high]);
}

function PitchLaneView(props: PitchLaneProps) {
  const { pitch, viewStart, span, duration, visuals, musicalKey, showOriginal, showCorrected } = props;
  const lanes = laneList(pitch);
  // A gesture may leave the view between lanes; the picture follows it exactly.
  const height = (pitch.high - pitch.low + 1) * LANE_UNITS;
  // Lanes, grid and loop are drawn for the view. Notes and curves are drawn at song time × scale
  // on a strip in a layer of its own, for a window a little wider than the view; a pan slides the
  // strip, so the browser paints and rasterises only what enters the window.
  const scale = duration > 0 && span > 0 ? PLOT_UNITS / span : 0;
  const left = viewStart * scale;
  const x = (t: number) => t * scale;
  const y = (m: number) => (pitch.high + 0.5 - m) * LANE_UNITS;
  const viewEnd = viewStart + span;
  // The window: the view and half a view either side, in whole pieces, so that a pan adds and
  // drops one piece's notes and curves at a time.
  const pieceSeconds = span / CURVE_PIECES;
  const first = span > 0 ? Math.floor(viewStart / pieceSeconds) - CURVE_PIECES / 2 : 0;
  const last = span > 0 ? Math.ceil(viewEnd / pieceSeconds) + CURVE_PIECES / 2 : 0;
  const windowStart = span > 0 ? first * pieceSeconds : viewStart;
  const windowSpan = span > 0 ? (last - first) * pieceSeconds : 0;
  // The strip is the whole song wide, so a new window adds and drops elements at its edges but
  // moves none of those it keeps.
  const songViews = span > 0 ? Math.max(1, duration / span) : 1;
  const slide = span > 0 && duration > 0 ? (viewStart / duration) * 100 : 0;
  const selected = useMemo(() => new Set(props.selectedIds), [props.selectedIds]);
  const overlapping = (from: number, to: number) =>
    visuals.filter((visual) =>
      [visual.original, visual.corrected, visual.target].some((note) => note !== null && note.endSeconds > from && note.startSeconds < to),
    );
  const inView = overlapping(viewStart, viewEnd);
  // The strip draws every note of its window (those outside the view are clipped away), so that
  // a pan adds and drops notes with the pieces of curve.
  const onStrip = overlapping(windowStart, windowStart + windowSpan);
  const loop = props.loopRange === null ? null : loopBox(props.loopRange, viewStart, span);
  const analysisFrames = props.analysis?.frames ?? NO_FRAMES;
  const showGuides = showCorrected || (props.correctedFrames.length === 0 && showOriginal);
  const high = pitch.high;
  const originalPieces = usePieces(analysisFrames, span, high);
  const correctedPieces = usePieces(props.correctedFrames, span, high);
  const curves = useMemo(() => {
    const whole = (frames: readonly PitchFrame[], className: string, key: string, title?: string) =>
      curveLines(frames, windowStart, windowSpan, high).map((points, i) => (
        <polyline key={`${key}-${i}`} className={className} points={points}>
          {title === undefined ? null : <title>{title}</title>}
        </polyline>
      ));
    // The guides, and any frames out of time order, are drawn over the window: x from 0 to 1000.
    const overWindow = (lines: ReactNode) => (
      <g transform={`translate(${windowStart * scale} 0) scale(${(windowSpan * scale) / PLOT_UNITS} 1)`}>{lines}</g>
    );
    const drawn = (frames: readonly PitchFrame[], pieces: ((piece: number) => string[]) | null, className: string, prefix: string) => {
      if (pieces === null) return overWindow(whole(frames, className, prefix));
      const groups = [];
      for (let piece = Math.max(0, first); piece < last; piece += 1) {
        const lines = pieces(piece);
        if (lines.length === 0) continue;
        groups.push(
          <g key={`${prefix}${piece}`} transform={`translate(${piece * pieceSeconds * scale} 0)`}>
            {lines.map((points, i) => (
              <polyline key={i} className={className} points={points} />
            ))}
          </g>,
        );
      }
      return groups;
    };
    return (
      <>
        {showOriginal ? drawn(analysisFrames, originalPieces, 'pitch-line pitch-original', 'o') : null}
        {showCorrected ? drawn(props.correctedFrames, correctedPieces, 'pitch-line pitch-corrected', 'c') : null}
        {showGuides
          ? overWindow(props.editedFrames.flatMap((frames, g) => whole(frames, 'pitch-line pitch-corrected pitch-edited', `e${g}`, EDITED_TITLE)))
          : null}
      </>
    );
  }, [first, last, pieceSeconds, windowStart, windowSpan, high, scale, showOriginal, showCorrected, showGuides, analysisFrames, props.correctedFrames, originalPieces, correctedPieces, props.editedFrames]);
  const attackOf = new Map((props.noteAttacks ?? []).map((attack) => [attack.noteId, attack]));
  return (
    <div className="pitch-lane">
      <svg className="pitch-lane-svg" viewBox={`${left} 0 ${PLOT_UNITS} ${height}`} preserveAspectRatio="none" aria-hidden="true">
        {lanes.map((m) => (
          <g key={m}>
            <rect
              className="lane-bg"
              x={left}
              y={y(m) - LANE_UNITS / 2}
              width={PLOT_UNITS}
              height={LANE_UNITS}
              data-degree={scaleDegree(m, musicalKey) ?? undefined}
              data-in-scale={inScale(m, musicalKey) ?? undefined}
              data-black={isBlackKey(m) ? 'true' : undefined}
            />
            <line className="lane-line" x1={left} x2={left + PLOT_UNITS} y1={y(m) + LANE_UNITS / 2} y2={y(m) + LANE_UNITS / 2} />
          </g>
        ))}
        {props.barBands.map((band) => (
          <rect
            key={band.bar}
            className="bar-shade"
            data-bar-number={band.bar}
            x={x(band.start)}
            y={0}
            width={Math.max(0, x(band.end) - x(band.start))}
            height={height}
          />
        ))}
        {props.ticks.map((tick) => (
          <line
            key={tick.seconds}
            className="grid-v"
            data-bar={tick.major ? 'true' : undefined}
            data-subdivision={tick.subdivision ? 'true' : undefined}
            x1={x(tick.seconds)}
            x2={x(tick.seconds)}
            y1={0}
            y2={height}
          />
        ))}
        {loop === null ? null : (
          <rect className="pitch-loop-region" x={left + loop.left * PLOT_UNITS} y={0} width={loop.width * PLOT_UNITS} height={height} />
        )}
      </svg>
      <div className="pitch-lane-strip" style={{ width: `${songViews * 100}%`, transform: `translateX(${-slide}%)` }}>
        <svg
          className="pitch-lane-notes"
          viewBox={`0 0 ${songViews * PLOT_UNITS} ${height}`}
          preserveAspectRatio="none"
          aria-hidden="true"
        >
          {onStrip.map((visual) => (
            <NoteGroup
              key={visual.original.id}
              visual={visual}
              scale={scale}
              high={high}
              showOriginal={showOriginal}
              selected={selected.has(visual.original.id)}
              editable={props.editable}
              musicalKey={musicalKey}
              harmony={props.harmonyMarks?.get(visual.original.id)}
            />
          ))}
          {curves}
        </svg>
      </div>
      {loop === null ? null : (
        <div
          className="pitch-loop-outline"
          data-start-hidden={String(loop.startHidden)}
          data-end-hidden={String(loop.endHidden)}
          style={{ left: percent(loop.left), width: percent(loop.width) }}
        />
      )}
      {inView.map((visual) => {
        if (!selected.has(visual.original.id) || visual.active === null) return null;
        const box = noteBox(visual.active, { start: viewStart, span }, pitch, props.plotWidth);
        if (box === null) return null;
        const note = visual.active.note;
        const layer = visual.target !== null ? 'target' : visual.corrected !== null ? 'corrected' : 'original';
        const attack = attackOf.get(visual.original.id);
        const openingEnd = Math.min(note.endSeconds, note.startSeconds + (attack?.durationMs ?? DEFAULT_OPENING_MS) / 1000);
        const visibleStart = Math.max(note.startSeconds, viewStart);
        const visibleEnd = Math.min(note.endSeconds, viewEnd);
        const f = visibleEnd > visibleStart ? Math.min(1, Math.max(0, (openingEnd - visibleStart) / (visibleEnd - visibleStart))) : 0;
        const openingInView = openingEnd >= viewStart && openingEnd <= viewEnd;
        return (
          <div
            key={visual.original.id}
            className="note-selected-outline"
            data-note-id={visual.original.id}
            data-note-layer={layer}
            data-degree={layer === 'original' ? undefined : (scaleDegree(note.measuredMidi, musicalKey) ?? undefined)}
            style={{
              left: percent(box.left),
              width: percent(box.right - box.left),
              top: percent(box.top),
              height: percent(box.bottom - box.top),
            }}
          >
            {f > 0 ? <div className="note-opening-shade" style={{ width: percent(f) }} /> : null}
            {f > 0 && openingInView ? (
              <>
                <div className="note-opening-marker" data-edge="top" style={{ left: percent(f) }} />
                <div className="note-opening-marker" data-edge="bottom" style={{ left: percent(f) }} />
              </>
            ) : null}
            {props.editable && box.startHandle ? (
              <div className="note-selected-edge" data-note-edge="start" title="Resize note start" />
            ) : null}
            {props.editable && box.endHandle ? (
              <div className="note-selected-edge" data-note-edge="end" title="Resize note end" />
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

export const PitchLane = memo(PitchLaneView);
