// Live note volume on one lead input: the corrected render already carries the gains it was
// rendered with, so the lane multiplies it by the difference between the gains wanted now and the
// baked ones, on the same eased envelope the back end paints.
import { ENVELOPE_VERSION, NoteGainEnvelope, smootherstep, type GainRegion } from '../../domain/noteGain/envelope';
import type { GainPreviewRegion } from '../../domain/noteGain/regions';
import { clockPosition, STOPPED_CLOCK, type SongClock } from './songClock';

/** A change of the wanted gains eases in over this much context time. */
const GLIDE_SECONDS = 0.03;
const DEFAULT_RATE_HZ = 48000;
const NO_OFFSET_DB = 1e-9;

/**
 * What renders before the eased envelope baked: each note's gain with 5 ms raised-cosine ramps
 * inside its ends, in frames of the recording's rate.
 */
class LegacyNoteRamps {
  private readonly starts: Float64Array;
  private readonly frameStarts: Float64Array;
  private readonly frameEnds: Float64Array;
  private readonly ramps: Float64Array;
  private readonly gains: Float64Array;
  private readonly rates: Float64Array;
  /** The latest end among the records up to each index, so a search can stop early. */
  private readonly reach: Float64Array;

  constructor(regions: readonly GainPreviewRegion[]) {
    const records: { a: number; b: number; frameA: number; frameB: number; ramp: number; db: number; rate: number }[] = [];
    for (const region of regions) {
      if ((region.envelopeVersion ?? 1) >= ENVELOPE_VERSION || region.gainDb === 0) continue;
      const rate = region.sampleRateHz ?? DEFAULT_RATE_HZ;
      const a = Math.round(Math.max(0, region.startSeconds) * rate);
      const b = Math.round(Math.max(0, region.endSeconds) * rate);
      if (b - a < 3) continue;
      const ramp = Math.min(Math.max(1, Math.round(0.005 * rate)), Math.floor((b - a) / 2));
      records.push({ a: a / rate, b: b / rate, frameA: a, frameB: b, ramp, db: region.gainDb, rate });
    }
    records.sort((x, y) => x.a - y.a);
    this.starts = Float64Array.from(records, (r) => r.a);
    this.frameStarts = Float64Array.from(records, (r) => r.frameA);
    this.frameEnds = Float64Array.from(records, (r) => r.frameB);
    this.ramps = Float64Array.from(records, (r) => r.ramp);
    this.gains = Float64Array.from(records, (r) => r.db);
    this.rates = Float64Array.from(records, (r) => r.rate);
    this.reach = new Float64Array(records.length);
    let reach = Number.NEGATIVE_INFINITY;
    records.forEach((r, i) => {
      reach = Math.max(reach, r.b);
      this.reach[i] = reach;
    });
  }

  get empty(): boolean {
    return this.starts.length === 0;
  }

  /** The baked legacy gain in dB at song seconds p. */
  gainAt(p: number): number {
    const { starts } = this;
    let low = 0;
    let high = starts.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (starts[mid]! <= p) low = mid + 1;
      else high = mid;
    }
    let db = 0;
    for (let i = low - 1; i >= 0 && this.reach[i]! > p; i -= 1) {
      const rate = this.rates[i]!;
      const r = p * rate;
      const a = this.frameStarts[i]!;
      const b = this.frameEnds[i]!;
      if (!(a <= r && r < b)) continue;
      const inside = Math.max(0, Math.min(r - a, b - 1 - r));
      const ramp = this.ramps[i]!;
      db += this.gains[i]! * (inside >= ramp ? 1 : 0.5 - 0.5 * Math.cos((Math.PI * inside) / ramp));
    }
    return db;
  }
}

function sameRegion(a: GainPreviewRegion, b: GainPreviewRegion): boolean {
  return (
    a.noteId === b.noteId &&
    a.startSeconds === b.startSeconds &&
    a.endSeconds === b.endSeconds &&
    a.gainDb === b.gainDb &&
    a.desiredDb === b.desiredDb &&
    a.envelopeVersion === b.envelopeVersion &&
    a.sampleRateHz === b.sampleRateHz
  );
}

function optionalFinite(value: unknown): number | undefined | null {
  if (value === undefined) return undefined;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** The regions of a message; an entry with a malformed field is left out. */
export function readRegions(value: readonly unknown[]): GainPreviewRegion[] {
  const regions: GainPreviewRegion[] = [];
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null) continue;
    const r = entry as Record<string, unknown>;
    const numbers = [r.startSeconds, r.endSeconds, r.gainDb, r.desiredDb];
    if (typeof r.noteId !== 'string' || !numbers.every((n) => typeof n === 'number' && Number.isFinite(n))) continue;
    const envelopeVersion = optionalFinite(r.envelopeVersion);
    const sampleRateHz = optionalFinite(r.sampleRateHz);
    if (envelopeVersion === null || sampleRateHz === null || (sampleRateHz !== undefined && sampleRateHz <= 0)) continue;
    const region: GainPreviewRegion = {
      noteId: r.noteId,
      startSeconds: r.startSeconds as number,
      endSeconds: r.endSeconds as number,
      gainDb: r.gainDb as number,
      desiredDb: r.desiredDb as number,
    };
    if (envelopeVersion !== undefined) region.envelopeVersion = envelopeVersion;
    if (sampleRateHz !== undefined) region.sampleRateHz = sampleRateHz;
    regions.push(region);
  }
  return regions;
}

export class NoteGainLane {
  private regions: GainPreviewRegion[] = [];
  private desired = new NoteGainEnvelope([]);
  private baked = new NoteGainEnvelope([]);
  private legacy = new LegacyNoteRamps([]);
  clock: SongClock = STOPPED_CLOCK;
  private previousPosition = Number.NaN;
  private lastTime = Number.NaN;
  private controlOffset = 0;
  private controlStart = 0;
  private output: Float32Array[] = [];

  constructor(private readonly sampleRate: number) {}

  /** The gain in dB the lane applies at song position p, before any glide. */
  gainAt(p: number): number {
    if (!Number.isFinite(p)) return 0;
    return this.desired.gainAt(p) - this.baked.gainAt(p) - (this.legacy.empty ? 0 : this.legacy.gainAt(p));
  }

  private fade(time: number): number {
    const x = (time - this.controlStart) / GLIDE_SECONDS;
    return 1 - smootherstep(x < 0 ? 0 : x > 1 ? 1 : x);
  }

  setRegions(regions: readonly GainPreviewRegion[]): void {
    const current = this.regions;
    if (current.length === regions.length && regions.every((region, i) => sameRegion(region, current[i]!))) return;
    const position = Number.isNaN(this.previousPosition) ? this.clock.offset : this.previousPosition;
    const time = Number.isNaN(this.lastTime) ? this.clock.when : this.lastTime;
    const applied = this.gainAt(position) + this.controlOffset * this.fade(time);
    this.regions = regions.map((region) => ({ ...region }));
    const desired: GainRegion[] = regions.map((r) => ({ startSeconds: r.startSeconds, endSeconds: r.endSeconds, gainDb: r.desiredDb }));
    this.desired = new NoteGainEnvelope(desired);
    this.baked = new NoteGainEnvelope(regions.filter((r) => (r.envelopeVersion ?? 1) >= ENVELOPE_VERSION));
    this.legacy = new LegacyNoteRamps(regions);
    this.controlOffset = this.clock.running ? applied - this.gainAt(position) : 0;
    this.controlStart = time;
  }

  setClock(clock: SongClock): void {
    this.clock = clock;
    this.previousPosition = Number.NaN;
    this.lastTime = Number.NaN;
    this.controlOffset = 0;
  }

  /** One block of channels gained, or the input itself when nothing changes it. */
  process(channels: readonly Float32Array[], t0: number): readonly Float32Array[] {
    const n = channels[0]?.length ?? 0;
    const clock = this.clock;
    if (!clock.running || n === 0) return channels;
    const rate = this.sampleRate;
    if (this.regions.length === 0 && Math.abs(this.controlOffset) < NO_OFFSET_DB) {
      this.lastTime = t0 + (n - 1) / rate;
      this.previousPosition = clockPosition(clock, this.lastTime);
      return channels;
    }
    if (this.output.length !== channels.length || this.output[0]!.length !== n) {
      this.output = channels.map(() => new Float32Array(n));
    }
    const output = this.output;
    for (let k = 0; k < n; k += 1) {
      const time = t0 + k / rate;
      const position = clockPosition(clock, time);
      const fade = this.fade(time);
      const db = time < clock.when ? 0 : this.gainAt(position) + this.controlOffset * fade;
      const gain = db === 0 ? 1 : 10 ** (db / 20);
      for (let c = 0; c < channels.length; c += 1) output[c]![k] = channels[c]![k]! * gain;
      this.previousPosition = position;
      this.lastTime = time;
      if (fade === 0) this.controlOffset = 0;
    }
    return output;
  }
}
