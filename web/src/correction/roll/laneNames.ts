// Which lane labels down the side of the roll write their name. A name is a line of 9 px text
// centred on its lane; on lanes shorter than that line, names written on every lane run into each
// other and none can be read, so only lanes a regular number of semitones apart keep theirs,
// counted from C so that the C lanes are the last to lose them, and the rest are named by their
// titles alone.
import { laneList, type PitchView } from './view';

/** The height of a label's line of text in CSS pixels (the line height of `.roll-lane-text`). */
export const LANE_TEXT_PX = 10;
/** Clear space kept between two written names. */
const TEXT_GAP_PX = 1;
/** Rounding room, so that a line exactly as tall as the space left still fits. */
const EPSILON_PX = 1e-6;
/** Steps in semitones that divide the octave, so that every C is among the named lanes. */
const OCTAVE_STEPS = [1, 2, 3, 4, 6, 12];

/** The smallest step between named lanes that keeps their lines of text apart. */
function semitoneStep(laneHeight: number): number {
  const need = (LANE_TEXT_PX + TEXT_GAP_PX) / laneHeight;
  const step = OCTAVE_STEPS.find((candidate) => candidate >= need);
  return step ?? 12 * Math.ceil(need / 12);
}

/**
 * The lanes whose label writes its name, for a label column `heightPx` tall showing `pitch`: every
 * lane whose line of text stays inside the column, one step of `semitoneStep` apart, C included.
 */
export function namedLanes(pitch: PitchView, heightPx: number): Set<number> {
  const named = new Set<number>();
  const lanes = pitch.high - pitch.low + 1;
  if (!(heightPx > 0) || !(lanes > 0) || !Number.isFinite(lanes)) return named;
  const laneHeight = heightPx / lanes;
  const step = semitoneStep(laneHeight);
  const half = LANE_TEXT_PX / 2;
  for (const m of laneList(pitch)) {
    if (((m % step) + step) % step !== 0) continue;
    const centre = (pitch.high - m + 0.5) * laneHeight;
    if (centre - half >= -EPSILON_PX && centre + half <= heightPx + EPSILON_PX) named.add(m);
  }
  return named;
}
