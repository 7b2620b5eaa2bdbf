// The circle-of-fifths chord wheel: three rings of twelve cells (major roots by fifths, their
// relative minors and leading-tone diminished chords), their drawing and how a cell or a key
// changes the chosen chord.
import type { MusicalKey } from '../audio';
import { PITCH_CLASSES } from '../audio';
import { romanNumeral, type ChordQuality } from './chords';

type WheelRing = 'maj' | 'min' | 'dim';

/** From the outside in. */
const RINGS: readonly WheelRing[] = ['maj', 'min', 'dim'];
export const RING_RADII: Readonly<Record<WheelRing, readonly [number, number]>> = { maj: [104, 148], min: [72, 104], dim: [48, 72] };
export const RING_NAMES: Readonly<Record<WheelRing, string>> = { maj: 'major', min: 'minor', dim: 'diminished' };
const RING_SHIFT: Readonly<Record<WheelRing, number>> = { maj: 0, min: 9, dim: 11 };

export interface WheelCell {
  ring: WheelRing;
  step: number;
  root: number;
  /** Shown on the cells next to the key's own at the top, with a key. */
  numeral: string | null;
}

/** The major root at the top: the key's tonic, a minor key's relative major, else C. */
export function wheelTop(key: MusicalKey | null): number {
  if (key === null || key.scale === 'chromatic') return 0;
  const tonic = PITCH_CLASSES.indexOf(key.tonic);
  return key.scale === 'minor' ? (tonic + 3) % 12 : tonic;
}

function shownNumeral(ring: WheelRing, step: number): boolean {
  return ring === 'dim' ? step === 0 : step === 0 || step === 1 || step === 11;
}

export function wheelCells(key: MusicalKey | null): WheelCell[] {
  const top = wheelTop(key);
  return RINGS.flatMap((ring) =>
    Array.from({ length: 12 }, (_, step) => {
      const root = (top + 7 * step + RING_SHIFT[ring]) % 12;
      const numeral = shownNumeral(ring, step) ? romanNumeral({ root, quality: ring }, key) : null;
      return { ring, step, root, numeral };
    }),
  );
}

function ringOf(quality: string): WheelRing {
  if (quality === 'min' || quality === 'm7') return 'min';
  return quality === 'dim' ? 'dim' : 'maj';
}

/** The chord a chosen cell gives: its root, the current quality when it belongs to that ring. */
export function chooseCell(value: { root: number; quality: ChordQuality }, cell: { ring: WheelRing; root: number }) {
  return { root: cell.root, quality: ringOf(value.quality) === cell.ring ? value.quality : cell.ring };
}

/** Where the chord sits on the wheel. */
export function cellOf(cells: readonly WheelCell[], chord: { root: number; quality: string }): WheelCell {
  const ring = ringOf(chord.quality);
  return cells.find((cell) => cell.ring === ring && cell.root === ((chord.root % 12) + 12) % 12)!;
}

/** The cell a key press moves to: around the ring with Left and Right, across rings with Up (in) and Down (out). */
export function neighbourCell(cells: readonly WheelCell[], from: WheelCell, key: string): WheelCell | null {
  let { ring, step } = from;
  const index = RINGS.indexOf(ring);
  if (key === 'ArrowRight') step = (step + 1) % 12;
  else if (key === 'ArrowLeft') step = (step + 11) % 12;
  else if (key === 'ArrowUp') ring = RINGS[Math.min(RINGS.length - 1, index + 1)]!;
  else if (key === 'ArrowDown') ring = RINGS[Math.max(0, index - 1)]!;
  else return null;
  return cells.find((cell) => cell.ring === ring && cell.step === step)!;
}

const round2 = (value: number) => Math.round(value * 100) / 100 || 0;

export function wheelPoint(step: number, radius: number): [number, number] {
  const angle = (step * Math.PI) / 6;
  return [round2(radius * Math.sin(angle)), round2(-radius * Math.cos(angle))];
}

/** The annular sector of a cell, from half a step before to half a step after. */
export function cellPath(ring: WheelRing, step: number): string {
  const [inner, outer] = RING_RADII[ring];
  const [ax, ay] = wheelPoint(step - 0.5, outer);
  const [bx, by] = wheelPoint(step + 0.5, outer);
  const [cx, cy] = wheelPoint(step + 0.5, inner);
  const [dx, dy] = wheelPoint(step - 0.5, inner);
  return `M${ax} ${ay}A${outer} ${outer} 0 0 1 ${bx} ${by}L${cx} ${cy}A${inner} ${inner} 0 0 0 ${dx} ${dy}Z`;
}
