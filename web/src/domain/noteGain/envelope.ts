// The per-note gain envelope, evaluated exactly as the back end paints it into renders. This file
// imports nothing and touches no DOM: the mixing worklet imports it as it is, so the page and
// the worklet can never drift apart.

/** The envelope that renders bake in; a render without the field baked version 1. */
export const ENVELOPE_VERSION = 2;

/** Each gain change eases over twice this, centred on the note boundary. */
export const FEATHER_SECONDS = 0.06;

const WINDOW_SECONDS = 2 * FEATHER_SECONDS;
// Events closer than this are one event; smaller sums are no change at all.
const SAME_TIME_SECONDS = 1e-9;
const NO_CHANGE_DB = 1e-12;

/** One note's gain on the output timeline. */
export interface GainRegion {
  startSeconds: number;
  endSeconds: number;
  gainDb: number;
}

/** 0 at p <= 0, 1 at p >= 1, with flat first and second derivatives at both ends. */
export function smootherstep(p: number): number {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  return p * p * p * (10 + p * (-15 + 6 * p));
}

export class NoteGainEnvelope {
  private readonly times: Float64Array;
  private readonly deltas: Float64Array;
  // Cursors for rising query times: playback asks block after block, so each call only looks
  // at the events near the playhead.
  private lastTime = Number.NEGATIVE_INFINITY;
  private passed = 0;
  private begun = 0;
  private plateau = 0;

  constructor(regions: readonly GainRegion[]) {
    const events: { time: number; db: number }[] = [];
    for (const { startSeconds, endSeconds, gainDb } of regions) {
      if (!Number.isFinite(startSeconds) || !Number.isFinite(endSeconds) || !Number.isFinite(gainDb)) continue;
      if (!(endSeconds > startSeconds) || gainDb === 0) continue;
      events.push({ time: startSeconds, db: gainDb }, { time: endSeconds, db: -gainDb });
    }
    events.sort((a, b) => a.time - b.time);
    const merged: { time: number; db: number }[] = [];
    for (const event of events) {
      const previous = merged[merged.length - 1];
      if (previous !== undefined && event.time - previous.time < SAME_TIME_SECONDS) previous.db += event.db;
      else merged.push({ ...event });
    }
    const kept = merged.filter((event) => Math.abs(event.db) > NO_CHANGE_DB);
    this.times = Float64Array.from(kept, (event) => event.time);
    this.deltas = Float64Array.from(kept, (event) => event.db);
  }

  /** The envelope in dB at `seconds`; 0 for a time that is not finite. */
  gainAt(seconds: number): number {
    if (!Number.isFinite(seconds)) return 0;
    const { times, deltas } = this;
    if (seconds < this.lastTime) {
      this.passed = 0;
      this.begun = 0;
      this.plateau = 0;
    }
    this.lastTime = seconds;
    while (this.begun < times.length && times[this.begun]! - FEATHER_SECONDS < seconds) this.begun += 1;
    while (this.passed < this.begun && times[this.passed]! + FEATHER_SECONDS <= seconds) {
      this.plateau += deltas[this.passed]!;
      this.passed += 1;
    }
    let db = this.plateau;
    for (let i = this.passed; i < this.begun; i += 1) {
      db += deltas[i]! * smootherstep((seconds - times[i]! + FEATHER_SECONDS) / WINDOW_SECONDS);
    }
    return Math.abs(db) < NO_CHANGE_DB ? 0 : db;
  }
}
