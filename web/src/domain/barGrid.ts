// The song's bars: a meter and a first downbeat turned into numbered bars counted in quarter
// notes from the origin. Bars before bar 1 (the pickup) are numbered −1, −2, …; there is no bar 0.

export interface SongMeter {
  numerator: number;
  denominator: number;
}

/** One bar with its own meter, shorter than the song meter. */
export interface ShortBar {
  bar: number;
  numerator: number;
  denominator: number;
}

export interface BarGrid {
  meter: SongMeter;
  /** Sorted by bar, bar numbers unique. */
  shortBars: readonly ShortBar[];
}

export interface Bar {
  bar: number;
  startQuarter: number;
  endQuarter: number;
  meter: SongMeter;
  shortened: boolean;
}

export const DEFAULT_METER: SongMeter = Object.freeze({ numerator: 4, denominator: 4 });
export const DEFAULT_GRID: BarGrid = Object.freeze({ meter: DEFAULT_METER, shortBars: [] });

/** Listing stops here however wide the range, so a zoomed-out ruler stays bounded. */
export const MAX_LISTED_BARS = 20_000;

const EPSILON = 1e-9;

export function quartersPerBar(meter: SongMeter): number {
  return (meter.numerator * 4) / meter.denominator;
}

function regularBar(meter: SongMeter, q: number, shift: number): Bar {
  const length = quartersPerBar(meter);
  const index = Math.floor((q - shift + EPSILON) / length);
  const start = index * length + shift;
  return { bar: index >= 0 ? index + 1 : index, startQuarter: start, endQuarter: start + length, meter, shortened: false };
}

/** The bar holding quarter position `q` (quarters from the origin). */
export function barAtQuarter(grid: BarGrid, q: number): Bar {
  const { meter } = grid;
  // Pickup bars are never shortened.
  if (q < 0) return regularBar(meter, q, 0);
  const length = quartersPerBar(meter);
  let shift = 0;
  for (const short of grid.shortBars) {
    const start = (short.bar - 1) * length + shift;
    if (q < start - EPSILON) return regularBar(meter, q, shift);
    const own = { numerator: short.numerator, denominator: short.denominator };
    const end = start + quartersPerBar(own);
    if (q < end) return { bar: short.bar, startQuarter: start, endQuarter: end, meter: own, shortened: true };
    shift += quartersPerBar(own) - length;
  }
  return regularBar(meter, q, shift);
}

/** The bars overlapping the quarter range [a, b), at most `MAX_LISTED_BARS`. */
export function barsOverQuarters(grid: BarGrid, a: number, b: number): Bar[] {
  if (!Number.isFinite(a) || !Number.isFinite(b)) return [];
  const shortByBar = new Map(grid.shortBars.map((short) => [short.bar, short]));
  const bars: Bar[] = [];
  let bar = barAtQuarter(grid, a);
  while (bar.startQuarter < b - EPSILON && bars.length < MAX_LISTED_BARS) {
    bars.push(bar);
    const number = bar.bar === -1 ? 1 : bar.bar + 1;
    const short = shortByBar.get(number);
    const meter = short === undefined ? grid.meter : { numerator: short.numerator, denominator: short.denominator };
    const start = bar.endQuarter;
    bar = { bar: number, startQuarter: start, endQuarter: start + quartersPerBar(meter), meter, shortened: short !== undefined };
  }
  return bars;
}
