// The song's chords as the page keeps them: names and numerals, the rules a list must keep, the
// user's edits (type, split, join, remove, edge moves) and quantisation to the bar grid. Chords
// are stored on the backing's own timeline and shown shifted by the backing offset.
import type { MusicalKey, SongChord } from '../audio';
import { PITCH_CLASSES } from '../audio';
import { gridLines, type BarGrid } from '../barGrid';

const MIN_CHORD_SECONDS = 0.1;
const UNSURE_BELOW = 0.35;

export const QUALITIES = ['maj', 'min', 'dim', '7', 'maj7', 'm7', 'sus2', 'sus4', 'add9'] as const;
export type ChordQuality = (typeof QUALITIES)[number];

export const INTERVALS: Readonly<Record<ChordQuality, readonly number[]>> = {
  maj: [0, 4, 7], min: [0, 3, 7], '7': [0, 4, 7, 10], maj7: [0, 4, 7, 11], m7: [0, 3, 7, 10],
  sus2: [0, 2, 7], sus4: [0, 5, 7], add9: [0, 2, 4, 7], dim: [0, 3, 6],
};

export const LONG_NAMES: Readonly<Record<ChordQuality, string>> = {
  maj: 'Major', min: 'Minor', '7': 'Dominant 7th', maj7: 'Major 7th', m7: 'Minor 7th',
  sus2: 'Sus2', sus4: 'Sus4', add9: 'Add 9', dim: 'Diminished',
};

const FLATS = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B'];
const FLAT_MAJOR = new Set(['F', 'A#', 'D#', 'G#', 'C#']);
const FLAT_MINOR = new Set(['D', 'G', 'C', 'F', 'A#', 'D#']);
const STEPS = { major: [0, 2, 4, 5, 7, 9, 11], minor: [0, 2, 3, 5, 7, 8, 10] } as const;
const NUMERALS = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII'];

export function isQuality(value: unknown): value is ChordQuality {
  return (QUALITIES as readonly unknown[]).includes(value);
}

function usesFlats(key: MusicalKey | null): boolean {
  if (key === null) return false;
  return key.scale === 'major' ? FLAT_MAJOR.has(key.tonic) : key.scale === 'minor' && FLAT_MINOR.has(key.tonic);
}

export function noteName(pitchClass: number, key: MusicalKey | null): string {
  const pc = ((pitchClass % 12) + 12) % 12;
  return usesFlats(key) ? FLATS[pc]! : PITCH_CLASSES[pc]!;
}

export function chordName(chord: { root: number; quality: string }, key: MusicalKey | null): string {
  const suffix = chord.quality === 'maj' ? '' : chord.quality === 'min' ? 'm' : chord.quality;
  return `${noteName(chord.root, key)}${suffix}`;
}

export function spelledKeyName(key: MusicalKey): string {
  return `${noteName(PITCH_CLASSES.indexOf(key.tonic), key)} ${key.scale}`;
}

/** I … VII of the root in the key (lower case for minor, ° for diminished), or null outside it. */
export function romanNumeral(chord: { root: number; quality: string }, key: MusicalKey | null): string | null {
  if (key === null || key.scale === 'chromatic') return null;
  const degree = STEPS[key.scale].indexOf((((chord.root - PITCH_CLASSES.indexOf(key.tonic)) % 12) + 12) % 12 as never);
  if (degree < 0) return null;
  const numeral = NUMERALS[degree]!;
  if (chord.quality === 'dim') return `${numeral.toLowerCase()}°`;
  return chord.quality === 'min' || chord.quality === 'm7' ? numeral.toLowerCase() : numeral;
}

export function isUnsure(chord: SongChord): boolean {
  return chord.confidence !== undefined && chord.confidence < UNSURE_BELOW;
}

function round4(value: number): number {
  return Math.round(value * 10000) / 10000;
}

/** The chords shifted by `offset` (start and end + offset, 4 decimals): stored → shown, or back with −offset. */
export function shiftChords(chords: readonly SongChord[], offset: number): SongChord[] {
  return chords.map((chord) => ({ ...chord, start: round4(chord.start + offset), end: round4(chord.end + offset) }));
}

function yours(chord: SongChord): SongChord {
  const { confidence: _dropped, ...rest } = chord;
  return rest;
}

export function setChord(chords: readonly SongChord[], index: number, root: number, quality: ChordQuality): SongChord[] {
  return chords.map((chord, i) => (i === index ? yours({ ...chord, root, quality }) : chord));
}

export function splitChord(chords: readonly SongChord[], index: number, t: number): SongChord[] {
  const chord = chords[index];
  if (chord === undefined || !(t > chord.start + 0.05 && t < chord.end - 0.05)) return [...chords];
  return [...chords.slice(0, index), { ...chord, end: t }, { ...chord, start: t }, ...chords.slice(index + 1)];
}

export function joinWithNext(chords: readonly SongChord[], index: number): SongChord[] {
  const next = chords[index + 1];
  if (next === undefined) return [...chords];
  return [...chords.slice(0, index), { ...chords[index]!, end: next.end }, ...chords.slice(index + 2)];
}

export function removeChord(chords: readonly SongChord[], index: number): SongChord[] {
  return chords.filter((_, i) => i !== index);
}

/** Moves a chord's start or end; chords keep at least 0.1 s and a touching neighbour follows. */
export function moveEdge(chords: readonly SongChord[], index: number, edge: 'start' | 'end', requested: number): SongChord[] {
  const chord = chords[index];
  if (chord === undefined) return [...chords];
  const list = [...chords];
  if (edge === 'end') {
    const next = chords[index + 1];
    const touching = next !== undefined && Math.abs(next.start - chord.end) <= 1e-6;
    const limit = next === undefined ? Infinity : touching ? next.end - MIN_CHORD_SECONDS : next.start;
    const end = Math.max(chord.start + MIN_CHORD_SECONDS, Math.min(limit, requested));
    if (Math.abs(end - chord.end) < 1e-9) return list;
    list[index] = yours({ ...chord, end });
    if (touching) list[index + 1] = yours({ ...next, start: end });
    return list;
  }
  const previous = chords[index - 1];
  const touching = previous !== undefined && Math.abs(chord.start - previous.end) <= 1e-6;
  const limit = previous === undefined ? -Infinity : touching ? previous.start + MIN_CHORD_SECONDS : previous.end;
  const start = Math.min(chord.end - MIN_CHORD_SECONDS, Math.max(limit, requested));
  if (Math.abs(start - chord.start) < 1e-9) return list;
  list[index] = yours({ ...chord, start });
  if (touching) list[index - 1] = yours({ ...previous, end: start });
  return list;
}

export type QuantiseUnit = 'bar' | 'beat' | 'half';

interface SongTempo {
  bpm: number;
  origin: number;
}

/** Snap times from a bar before the first chord to a bar after the last. */
export function snapTimes(grid: BarGrid, tempo: SongTempo, unit: QuantiseUnit, from: number, to: number): number[] {
  const barSeconds = ((grid.meter.numerator * 4) / grid.meter.denominator) * (60 / tempo.bpm);
  const lines = gridLines(grid, tempo.bpm, tempo.origin, from - barSeconds, to + barSeconds).filter((line) => line.accent !== 'subdivision');
  const times = (unit === 'bar' ? lines.filter((line) => line.accent === 'bar') : lines).map((line) => line.seconds);
  if (unit !== 'half') return times;
  return times.flatMap((time, i) => (i + 1 < times.length ? [time, (time + times[i + 1]!) / 2] : [time]));
}

function nearest(times: readonly number[], t: number): number {
  let best = times[0]!;
  for (const time of times) if (Math.abs(time - t) < Math.abs(best - t)) best = time;
  return best;
}

interface QuantiseOutcome {
  chords: SongChord[];
  moved: number;
  dropped: number;
}

export function quantiseChords(chords: readonly SongChord[], times: readonly number[]): QuantiseOutcome {
  if (times.length === 0 || chords.length === 0) return { chords: [...chords], moved: 0, dropped: 0 };
  const out: SongChord[] = [];
  let moved = 0;
  let dropped = 0;
  for (const chord of chords) {
    const previousEnd = out.length === 0 ? -Infinity : out[out.length - 1]!.end;
    const start = round4(Math.max(previousEnd, nearest(times, chord.start)));
    const end = round4(nearest(times, chord.end));
    if (!(end > start)) {
      dropped += 1;
      continue;
    }
    if (Math.abs(start - chord.start) > 1e-6 || Math.abs(end - chord.end) > 1e-6) moved += 1;
    out.push({ ...chord, start, end });
  }
  return { chords: out, moved, dropped };
}

const UNIT_NAMES: Record<QuantiseUnit, string> = { bar: 'bar', beat: 'beat', half: 'half beat' };

export function quantiseReport(outcome: QuantiseOutcome, count: number, unit: QuantiseUnit): string {
  const name = UNIT_NAMES[unit];
  if (outcome.moved === 0 && outcome.dropped === 0) return `Every chord change is already on a ${name}.`;
  let text = `Moved ${outcome.moved} of ${count} chords to the nearest ${name}.`;
  if (outcome.dropped > 0) {
    const many = outcome.dropped > 1;
    text += ` ${many ? `${outcome.dropped} chords` : 'One chord'} too short to fill a ${name} joined the chords beside ${many ? 'them' : 'it'}.`;
  }
  return `${text} Undo puts them back.`;
}

export interface ChordEdge {
  index: number;
  edge: 'start' | 'end';
  seconds: number;
}

/** A start handle for the first chord and after each gap, an end handle for every chord. */
export function chordEdges(chords: readonly SongChord[]): ChordEdge[] {
  return chords.flatMap((chord, index) => {
    const previous = chords[index - 1];
    const free = previous === undefined || Math.abs(chord.start - previous.end) > 1e-6;
    const end: ChordEdge = { index, edge: 'end', seconds: chord.end };
    return free ? [{ index, edge: 'start', seconds: chord.start }, end] : [end];
  });
}

export interface ChordBeat {
  seconds: number;
  origin: number;
}

function round3(value: number): number {
  return Math.round(value * 1000) / 1000;
}

/** A dragged edge's time: to the nearest half beat unless placed freely or without a beat, in ms. */
export function draggedEdgeTime(requested: number, beat: ChordBeat | null, free: boolean): number {
  if (beat === null || free || !(beat.seconds > 0)) return round3(requested);
  const half = beat.seconds / 2;
  return round3(beat.origin + Math.round((requested - beat.origin) / half) * half);
}

/** An arrow-key nudge: a quarter beat (a beat with Shift) on that step's grid, else 0.05 s (0.5 s). */
export function nudgedEdgeTime(seconds: number, direction: -1 | 1, large: boolean, beat: ChordBeat | null): number {
  if (beat === null || !(beat.seconds > 0)) return round3(seconds + direction * (large ? 0.5 : 0.05));
  const step = large ? beat.seconds : beat.seconds / 4;
  return round3(beat.origin + Math.round((seconds + direction * step - beat.origin) / step) * step);
}
