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

interface Bar {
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

export const MAX_SHORT_BARS = 512;
export const MAX_BAR_OFFSET = 128;
const DENOMINATORS = [1, 2, 4, 8, 16, 32];

function isValidMeter(value: unknown): value is SongMeter {
  if (typeof value !== 'object' || value === null) return false;
  const { numerator, denominator } = value as Record<string, unknown>;
  return Number.isInteger(numerator) && (numerator as number) >= 1 && (numerator as number) <= 32
    && DENOMINATORS.includes(denominator as number);
}

function isCompound(meter: SongMeter): boolean {
  return meter.numerator >= 6 && meter.numerator % 3 === 0;
}

export function sameMeter(a: SongMeter, b: SongMeter): boolean {
  return a.numerator === b.numerator && a.denominator === b.denominator;
}

function isShorter(bar: SongMeter, song: SongMeter): boolean {
  return quartersPerBar(bar) < quartersPerBar(song) - EPSILON;
}

/** Short bars are valid as a whole: at most 512, bars 1 to 1,000,000, unique, each shorter than the song meter. */
function areValidShortBars(value: unknown, meter: SongMeter): value is ShortBar[] {
  if (!Array.isArray(value) || value.length > MAX_SHORT_BARS) return false;
  const seen = new Set<number>();
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null) return false;
    const { bar } = entry as Record<string, unknown>;
    if (!Number.isInteger(bar) || (bar as number) < 1 || (bar as number) > 1_000_000 || seen.has(bar as number)) return false;
    if (!isValidMeter(entry) || !isShorter(entry, meter)) return false;
    seen.add(bar as number);
  }
  return true;
}

interface SavedGridView {
  meter?: unknown;
  shortBars?: unknown;
  beatsPerBar?: unknown;
}

/** The song meter of a saved view: its meter, else beatsPerBar over 4 (older views), else 4/4. */
export function meterOfView(view: SavedGridView | null | undefined): SongMeter {
  if (isValidMeter(view?.meter)) return { numerator: view.meter.numerator, denominator: view.meter.denominator };
  const beats = view?.beatsPerBar ?? 4;
  const older = { numerator: beats, denominator: 4 };
  return isValidMeter(older) ? older : DEFAULT_METER;
}

/** Meter and short bars from a beats-per-bar number, a saved view or a meter; bad short bars drop as a whole. */
export function normaliseGridView(source: number | SavedGridView | SongMeter | null | undefined): BarGrid {
  if (typeof source === 'number') return { meter: meterOfView({ beatsPerBar: source }), shortBars: [] };
  if (isValidMeter(source)) return { meter: { numerator: source.numerator, denominator: source.denominator }, shortBars: [] };
  const meter = meterOfView(source);
  const short = (source as SavedGridView | null | undefined)?.shortBars;
  const shortBars = areValidShortBars(short, meter)
    ? short.map(({ bar, numerator, denominator }) => ({ bar, numerator, denominator })).sort((a, b) => a.bar - b.bar)
    : [];
  return { meter, shortBars };
}

/** The text under the song meter: "4 1/4 pulses per bar", "2 dotted 1/4 pulses per bar". */
export function meterDescription(meter: SongMeter): string {
  const compound = isCompound(meter);
  if (compound && meter.denominator === 1) return `${meter.numerator / 3} grouped pulses per bar (3 whole notes each)`;
  const pulses = compound ? meter.numerator / 3 : meter.numerator;
  const pulse = compound ? `dotted 1/${meter.denominator / 2}` : `1/${meter.denominator}`;
  return `${pulses} ${pulse} ${pulses === 1 ? 'pulse' : 'pulses'} per bar`;
}

/** The short bars that still fit a new song meter (those no longer shorter drop). */
export function shortBarsFitting(shortBars: readonly ShortBar[], meter: SongMeter): ShortBar[] {
  return shortBars.filter((short) => isShorter(short, meter));
}

interface TimedBar extends Bar {
  startSeconds: number;
  endSeconds: number;
}

/** The bar at time t, with its start and end in seconds. */
export function barAtTime(grid: BarGrid, bpm: number, origin: number, t: number): TimedBar {
  const valid = Number.isFinite(bpm) && bpm > 0 && Number.isFinite(origin) && Number.isFinite(t);
  const q = valid ? ((t - origin) * bpm) / 60 : 0;
  const quarter = valid ? 60 / bpm : 0.5;
  const base = Number.isFinite(origin) ? origin : 0;
  const bar = barAtQuarter(grid, q);
  return { ...bar, startSeconds: base + bar.startQuarter * quarter, endSeconds: base + bar.endQuarter * quarter };
}

export type GridAccent = 'bar' | 'pulse' | 'subdivision';

interface GridLine {
  seconds: number;
  bar: number;
  unit: number;
  accent: GridAccent;
}

/** The pulses of every bar in [t0, t1): the bar line first, then the meter's pulses. */
export function gridLines(grid: BarGrid, bpm: number, origin: number, t0: number, t1: number): GridLine[] {
  if (!(t1 > t0) || !(bpm > 0) || !Number.isFinite(origin)) return [];
  const quarter = 60 / bpm;
  const lines: GridLine[] = [];
  for (const bar of barsOverQuarters(grid, (t0 - origin) / quarter, (t1 - origin) / quarter)) {
    const compound = isCompound(bar.meter);
    for (let c = 0; c < bar.meter.numerator; c += 1) {
      const seconds = origin + (bar.startQuarter + (c * 4) / bar.meter.denominator) * quarter;
      if (seconds < t0 - EPSILON || seconds >= t1 - EPSILON) continue;
      const accent: GridAccent = c === 0 ? 'bar' : compound && c % 3 !== 0 ? 'subdivision' : 'pulse';
      lines.push({ seconds, bar: bar.bar, unit: c + 1, accent });
    }
  }
  return lines;
}
