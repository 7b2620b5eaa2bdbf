// Which lane labels down the side of the roll write their name. A name is a line of 9 px text
// centred on its lane; on lanes shorter than that line, names written on every lane run into each
// other and none can be read, so only some lanes keep theirs and the rest are named by their titles
// alone. Which lanes keep them depends on the lane height alone, never on where the view starts, so
// that a pan keeps every name on its lane.
//
// With a key that has a scale, the names go to the lanes that mean most in it: the tonic first, then
// the fifth, the triad and the pentatonic scale. Each of these is the largest set of scale steps
// that holds the tonic and keeps its names that far apart, so no name is ever written on a lane out
// of the key while every lane cannot be named. The whole scale has a semitone between two of its
// steps, as the full set of lanes does, so it fits only where every lane fits. Without a key, or in
// a chromatic one, the lanes are counted from C.
import { PITCH_CLASSES, type MusicalKey, type PitchClass } from '../../domain/audio';
import { laneList, type PitchView } from './view';

/** The height of a label's line of text in CSS pixels (the line height of `.roll-lane-text`). */
export const LANE_TEXT_PX = 10;
/** Clear space kept between two written names. */
const TEXT_GAP_PX = 1;
/** Rounding room, so that a line exactly as tall as the space left still fits. */
const EPSILON_PX = 1e-6;
/** Steps in semitones that divide the octave, so that every C is among the named lanes. */
const OCTAVE_STEPS = [1, 2, 3, 4, 6, 12];

/** Every lane of the octave, in semitones above the tonic. */
const EVERY_STEP = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];

/**
 * The lanes a key names, in semitones above its tonic, from the closest spacing to the widest:
 * every lane, the pentatonic scale, the triad, tonic and fifth, the tonic. Each tier needs as many
 * semitones between names as its smallest gap, the octave's wrap included.
 */
const KEY_TIERS: Record<'major' | 'minor', readonly (readonly number[])[]> = {
  major: [EVERY_STEP, [0, 2, 4, 7, 9], [0, 4, 7], [0, 7], [0]],
  minor: [EVERY_STEP, [0, 3, 5, 7, 10], [0, 3, 7], [0, 7], [0]],
};

/** The smallest distance in semitones between two of `steps`, across the octave's end too. */
function smallestGap(steps: readonly number[]): number {
  return Math.min(...steps.map((step, i) => (steps[i + 1] ?? steps[0]! + 12) - step));
}

/** Which lane numbers write their name: those whose distance from `origin` is one of `steps`, within every `period` semitones. */
interface Rule {
  origin: number;
  period: number;
  steps: readonly number[];
}

/** The rule counted from C: the smallest step between named lanes that keeps their lines apart. */
function cRule(need: number): Rule {
  const step = OCTAVE_STEPS.find((candidate) => candidate >= need) ?? 12 * Math.ceil(need / 12);
  return { origin: 0, period: step, steps: [0] };
}

/** The rule of a key with a scale: the closest tier that keeps the lines apart, else the tonic every few octaves. */
function keyRule(need: number, tonic: PitchClass, scale: 'major' | 'minor'): Rule {
  const origin = PITCH_CLASSES.indexOf(tonic);
  const steps = KEY_TIERS[scale].find((tier) => smallestGap(tier) >= need);
  if (steps !== undefined) return { origin, period: 12, steps };
  return { origin, period: 12 * Math.ceil(need / 12), steps: [0] };
}

/**
 * The lanes whose label writes its name, for a label column `heightPx` tall showing `pitch` in
 * `key`: every lane the rule picks whose line of text stays inside the column.
 */
export function namedLanes(pitch: PitchView, heightPx: number, key: MusicalKey | null): Set<number> {
  const named = new Set<number>();
  const lanes = pitch.high - pitch.low + 1;
  if (!(heightPx > 0) || !(lanes > 0) || !Number.isFinite(lanes)) return named;
  const laneHeight = heightPx / lanes;
  const need = (LANE_TEXT_PX + TEXT_GAP_PX) / laneHeight;
  const rule = key === null || key.scale === 'chromatic' ? cRule(need) : keyRule(need, key.tonic, key.scale);
  const half = LANE_TEXT_PX / 2;
  for (const m of laneList(pitch)) {
    const distance = (((m - rule.origin) % rule.period) + rule.period) % rule.period;
    if (!rule.steps.includes(distance)) continue;
    const centre = (pitch.high - m + 0.5) * laneHeight;
    if (centre - half >= -EPSILON_PX && centre + half <= heightPx + EPSILON_PX) named.add(m);
  }
  return named;
}
