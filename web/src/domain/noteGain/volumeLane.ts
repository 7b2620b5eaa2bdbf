// The note volume lane's arithmetic: the level range it shows, where a level sits on it, and how
// a drag moves a group of gains without changing their differences.
import type { NoteGain, NoteLevel, SungNote } from '../audio';
import { clampGainDb, MAX_NOTE_GAIN_DB } from '../noteEdits';

export interface LevelRange {
  low: number;
  high: number;
}

/** Levels under this are silence for the lane's scale. */
const FLOOR_DBFS = -60;
export const EMPTY_LANE_RANGE: LevelRange = Object.freeze({ low: -48, high: -24 });
export const LANE_HEIGHT_PX = 100;
const LANE_TOP_PX = 12;
const LANE_SPAN_PX = 76;

/** The range in dBFS for these notes' source levels and edited levels, in 6 dB steps. */
export function volumeLaneRange(
  notes: readonly SungNote[],
  levels: readonly NoteLevel[],
  gains: readonly NoteGain[] | undefined,
): LevelRange {
  // Looked up by id once: the lane asks for its range on every pan of the roll.
  const rmsOf = new Map<string, number | null>();
  for (const level of levels) if (!rmsOf.has(level.noteId)) rmsOf.set(level.noteId, level.rmsDbfs);
  const gainById = new Map<string, number>();
  for (const gain of gains ?? []) if (!gainById.has(gain.noteId)) gainById.set(gain.noteId, gain.gainDb);
  const values: number[] = [];
  for (const note of notes) {
    const rms = rmsOf.get(note.id);
    if (rms === null || rms === undefined || !Number.isFinite(rms)) continue;
    for (const value of [rms, rms + (gainById.get(note.id) ?? 0)]) if (value >= FLOOR_DBFS) values.push(value);
  }
  if (values.length === 0) return EMPTY_LANE_RANGE;
  let low = Math.max(FLOOR_DBFS, Math.floor((Math.min(...values) - 3) / 6) * 6);
  // `+ 0` keeps a range that ends at 0 dBFS from ending at −0.
  let high = Math.ceil((Math.max(...values) + 3) / 6) * 6 + 0;
  if (high - low < 18) {
    low = Math.max(FLOOR_DBFS, low - 6);
    high = Math.max(high, low + 18);
  }
  return { low, high };
}

/** The y position in pixels of a level on the lane's plot. */
export function laneY(value: number, range: LevelRange): number {
  const clamped = Math.min(range.high, Math.max(range.low, value));
  return LANE_TOP_PX + ((range.high - clamped) / (range.high - range.low)) * LANE_SPAN_PX;
}

/** A vertical drag of `dy` pixels (downwards positive) as a gain change in dB. */
export function dragStepDb(dy: number, fine: boolean): number {
  if (dy === 0) return 0;
  return -dy / (fine ? 50 : 10);
}

/**
 * Every gain of the group moved by the same change, rounded to 0.1 dB and held back so that no
 * note passes ±12 dB: the notes keep their differences.
 */
export function shiftGains(gains: readonly NoteGain[], changeDb: number): NoteGain[] {
  if (gains.length === 0 || !Number.isFinite(changeDb)) return gains.slice();
  let low = -Infinity;
  let high = Infinity;
  for (const gain of gains) {
    low = Math.max(low, -MAX_NOTE_GAIN_DB - gain.gainDb);
    high = Math.min(high, MAX_NOTE_GAIN_DB - gain.gainDb);
  }
  const change = Math.min(high, Math.max(low, Math.round(changeDb * 10) / 10));
  // Sums of tenths gather float noise; the store keeps gains as the user sees them.
  return gains.map((gain) => ({ noteId: gain.noteId, gainDb: clampGainDb(Math.round((gain.gainDb + change) * 1e6) / 1e6) }));
}
