// The roll's plot: semitone lanes, grid, loop, note bars and pitch curves in one SVG of 1000 units
// across and 18 units a lane, stretched to the plot; outlines and handles lie over it in HTML so
// that they keep their pixel sizes.
import { memo, useMemo } from 'react';
import type { MusicalKey, NoteAttack, PitchAnalysis, PitchFrame } from '../../domain/audio';
import { formatCents, formatClock, isBlackKey, noteName } from '../../domain/format';
import { curveLines, inScale, LANE_UNITS, loopBox, noteBox, PLOT_UNITS, scaleDegree, type HarmonyMark, type NoteVisual } from './lanes';
import { laneList, type BarBand, type PitchView, type RulerTick } from './view';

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

function PitchLaneView(props: PitchLaneProps) {
  const { pitch, viewStart, span, duration, visuals, musicalKey, showOriginal, showCorrected } = props;
  const lanes = laneList(pitch);
  // A gesture may leave the view between lanes; the picture follows it exactly.
  const height = (pitch.high - pitch.low + 1) * LANE_UNITS;
  // Everything is drawn at song time × scale and the view is the viewBox's left edge, so a pan
  // moves one attribute; notes that stay in view keep their elements. The curves cover a window
  // three views wide that moves a whole view at a time, so they are rebuilt only when it moves.
  const scale = duration > 0 && span > 0 ? PLOT_UNITS / span : 0;
  const left = viewStart * scale;
  const x = (t: number) => t * scale;
  const y = (m: number) => (pitch.high + 0.5 - m) * LANE_UNITS;
  const viewEnd = viewStart + span;
  const windowStart = span > 0 ? (Math.floor(viewStart / span) - 1) * span : viewStart;
  const windowSpan = 3 * span;
  const selected = useMemo(() => new Set(props.selectedIds), [props.selectedIds]);
  const inView = visuals.filter((visual) =>
    [visual.original, visual.corrected, visual.target].some(
      (note) => note !== null && note.endSeconds > viewStart && note.startSeconds < viewEnd,
    ),
  );
  const loop = props.loopRange === null ? null : loopBox(props.loopRange, viewStart, span);
  const analysisFrames = props.analysis?.frames ?? [];
  const showGuides = showCorrected || (props.correctedFrames.length === 0 && showOriginal);
  const high = pitch.high;
  // The device pixels the curves' window is drawn across: a wide span draws a point or few per
  // pixel, not every frame.
  const columns = span > 0 ? Math.ceil((windowSpan / span) * props.plotWidth * (globalThis.devicePixelRatio || 1)) : undefined;
  const curves = useMemo(() => {
    const curve = (frames: readonly PitchFrame[]) => curveLines(frames, windowStart, windowSpan, high, columns);
    return (
      <g transform={`translate(${windowStart * scale} 0) scale(${(windowSpan * scale) / PLOT_UNITS} 1)`}>
        {showOriginal
          ? curve(analysisFrames).map((points, i) => <polyline key={`o${i}`} className="pitch-line pitch-original" points={points} />)
          : null}
        {showCorrected
          ? curve(props.correctedFrames).map((points, i) => (
              <polyline key={`c${i}`} className="pitch-line pitch-corrected" points={points} />
            ))
          : null}
        {showGuides
          ? props.editedFrames.flatMap((frames, g) =>
              curve(frames).map((points, i) => (
                <polyline key={`e${g}-${i}`} className="pitch-line pitch-corrected pitch-edited" points={points}>
                  <title>{EDITED_TITLE}</title>
                </polyline>
              )),
            )
          : null}
      </g>
    );
  }, [windowStart, windowSpan, high, columns, scale, showOriginal, showCorrected, showGuides, analysisFrames, props.correctedFrames, props.editedFrames]);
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
        {inView.map((visual) => (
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
