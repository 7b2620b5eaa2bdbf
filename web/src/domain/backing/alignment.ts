// Where the instrumental should start against the lead: a song-level match of pitch-class
// patterns over ±30 s and, when that is not conclusive, a rhythm refinement that folds both
// recordings' attacks and phrase entrances onto half a beat of the backing's tempo.
import { detectBeatGrid } from './beatGrid';
import { boxResample, magnitudes, spectrum } from './dsp';

type AlignmentReason = 'short' | 'silent' | 'boundary' | 'matched' | 'ambiguous';
type RhythmReason = 'phrases' | 'inconsistent' | 'broad' | 'matched' | 'pulse';

interface RhythmSection {
  phase: number;
  phrasePhase: number;
  score: number;
  phraseCount: number;
}

export interface RhythmAlignment {
  reliable: boolean;
  phase: number;
  period: number;
  bpm: number;
  score: number;
  phraseScore: number;
  agreement: number;
  phraseCount: number;
  uncertainty: number;
  sections: RhythmSection[];
  reason: RhythmReason;
}

export interface AlignmentResult {
  offset: number;
  reliable: boolean;
  score: number;
  margin: number;
  agreement: number;
  sections: { offset: number; score: number }[];
  uncertainty: number;
  reason: AlignmentReason;
  rhythm?: RhythmAlignment;
}

export interface AlignmentRequest {
  vocal: Float32Array;
  backing: Float32Array;
  sampleRate: number;
}

export const ALIGNMENT_FAILED = 'Automatic alignment could not finish. You can still adjust timing manually.';

const RATE = 8000;
const STEP = 0.02;
const BINS = 128;

/** A value in [−T/2, T/2). */
export function wrap(x: number, period: number): number {
  return ((((x + period / 2) % period) + period) % period) - period / 2;
}

function circular(x: number, y: number, period: number): number {
  return Math.abs(wrap(x - y, period));
}

function round3(value: number): number {
  return Math.round(value * 1000) / 1000;
}

// ---- Song-level match ------------------------------------------------------------------------

interface ChromaFeatures {
  count: number;
  /** count × 12, unit-length frames with the mean of the active frames removed. */
  chroma: Float64Array;
  active: Uint8Array;
  activeCount: number;
}

const PITCH_OF_BIN = (() => {
  const classes = new Int8Array(1024).fill(-1);
  for (let k = 1; k <= 1023; k += 1) {
    const f = 3.90625 * k;
    if (f >= 80 && f <= 3000) classes[k] = ((Math.round(69 + 12 * Math.log2(f / 440)) % 12) + 12) % 12;
  }
  return classes;
})();

function chromaFeatures(signal: Float32Array): ChromaFeatures {
  const size = 2048;
  const hop = 160;
  const count = signal.length >= size ? 1 + Math.floor((signal.length - size) / hop) : 0;
  const chroma = new Float64Array(count * 12);
  const energy = new Float64Array(count);
  const scratch = spectrum(size);
  let loudest = 0;
  for (let f = 0; f < count; f += 1) {
    const start = f * hop;
    const magnitude = magnitudes(scratch, signal, start);
    const row = f * 12;
    for (let k = 1; k <= 1023; k += 1) {
      const c = PITCH_OF_BIN[k]!;
      if (c >= 0) chroma[row + c] = chroma[row + c]! + magnitude[k]!;
    }
    normalise(chroma, row, 1e-10);
    let e = 0;
    for (let i = start; i < start + size; i += 1) e += signal[i]! * signal[i]!;
    energy[f] = e / size;
    loudest = Math.max(loudest, energy[f]!);
  }
  const threshold = Math.max(1e-10, 0.001 * loudest);
  const active = new Uint8Array(count);
  const mean = new Float64Array(12);
  let activeCount = 0;
  for (let f = 0; f < count; f += 1) {
    if (!(energy[f]! > threshold)) continue;
    active[f] = 1;
    activeCount += 1;
    for (let c = 0; c < 12; c += 1) mean[c] = mean[c]! + chroma[f * 12 + c]!;
  }
  if (activeCount > 0) for (let c = 0; c < 12; c += 1) mean[c] = mean[c]! / activeCount;
  for (let f = 0; f < count; f += 1) {
    for (let c = 0; c < 12; c += 1) chroma[f * 12 + c] = chroma[f * 12 + c]! - mean[c]!;
    normalise(chroma, f * 12, 1e-8);
  }
  return { count, chroma, active, activeCount };
}

function normalise(values: Float64Array, row: number, floor: number): void {
  let length = 0;
  for (let c = 0; c < 12; c += 1) length += values[row + c]! ** 2;
  length = Math.sqrt(length);
  if (length > floor) for (let c = 0; c < 12; c += 1) values[row + c] = values[row + c]! / length;
}

function failure(reason: 'short' | 'silent'): AlignmentResult {
  return { offset: 0, reliable: false, score: 0, margin: 0, agreement: 0, reason, sections: [], uncertainty: 0 };
}

function songMatch(vocal: ChromaFeatures, backing: ChromaFeatures): AlignmentResult {
  const n = Math.min(vocal.count, backing.count);
  if (n * STEP < 12) return failure('short');
  if (vocal.activeCount * STEP < 8 || backing.activeCount * STEP < 8) return failure('silent');
  const a = Math.min(1500, Math.floor(0.25 * n));
  const lags = 2 * a + 1;
  const overall = new Float64Array(lags);
  const quarters = [0, 1, 2, 3].map(() => new Float64Array(lags));
  const minimumPairs = Math.max(200, 0.2 * n);
  const sums = new Float64Array(4);
  const counts = new Int32Array(4);
  for (let index = 0; index < lags; index += 1) {
    const lag = index - a;
    sums.fill(0);
    counts.fill(0);
    const from = Math.max(0, lag);
    const to = Math.min(vocal.count, backing.count + lag);
    for (let k = from; k < to; k += 1) {
      const j = k - lag;
      if (vocal.active[k] === 0 || backing.active[j] === 0) continue;
      let dot = 0;
      for (let c = 0; c < 12; c += 1) dot += vocal.chroma[k * 12 + c]! * backing.chroma[j * 12 + c]!;
      const quarter = Math.min(3, Math.floor((4 * k) / vocal.count));
      sums[quarter] = sums[quarter]! + dot;
      counts[quarter] = counts[quarter]! + 1;
    }
    const pairs = counts[0]! + counts[1]! + counts[2]! + counts[3]!;
    overall[index] = pairs >= minimumPairs ? (sums[0]! + sums[1]! + sums[2]! + sums[3]!) / pairs : -1;
    for (let q = 0; q < 4; q += 1) quarters[q]![index] = counts[q]! >= 50 ? sums[q]! / counts[q]! : -1;
  }
  let best = 0;
  for (let i = 1; i < lags; i += 1) if (overall[i]! > overall[best]!) best = i;
  const score = overall[best]!;
  let rival = -1;
  for (let i = 0; i < lags; i += 1) if (Math.abs(i - best) * STEP > 0.6) rival = Math.max(rival, overall[i]!);
  const margin = score - rival;

  const sections: { offset: number; score: number }[] = [];
  let agreeing = 0;
  for (const scores of quarters) {
    let own = 0;
    for (let i = 1; i < lags; i += 1) if (scores[i]! > scores[own]!) own = i;
    if (!(scores[own]! > -1)) continue;
    sections.push({ offset: round3((own - a) * STEP), score: scores[own]! });
    let near = -Infinity;
    let far = -1;
    for (let i = 0; i < lags; i += 1) {
      if (Math.abs(i - best) <= 3) near = Math.max(near, scores[i]!);
      else if (Math.abs(i - own) > 6) far = Math.max(far, scores[i]!);
    }
    if (near >= far && near > 0.1) agreeing += 1;
  }
  const agreement = sections.length === 0 ? 0 : agreeing / sections.length;
  let lo = best;
  let hi = best;
  while (lo > 0 && overall[lo - 1]! >= score - 0.01) lo -= 1;
  while (hi < lags - 1 && overall[hi + 1]! >= score - 0.01) hi += 1;
  const uncertainty = (hi - lo) * STEP;
  const boundary = best < 3 || best >= lags - 3;
  const reliable =
    !boundary && score >= 0.15 && margin >= 0.025 && sections.length >= 3 && agreement >= 0.75 && uncertainty <= 0.16;
  return {
    offset: round3((best - a) * STEP),
    reliable,
    score,
    margin,
    agreement,
    sections,
    uncertainty,
    reason: boundary ? 'boundary' : reliable ? 'matched' : 'ambiguous',
  };
}

// ---- Rhythm refinement -----------------------------------------------------------------------

interface RhythmFeatures {
  count: number;
  onsets: Float64Array;
  entrances: Float64Array;
}

function movingMean(values: Float64Array, radius: number): Float64Array {
  const n = values.length;
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i += 1) prefix[i + 1] = prefix[i]! + values[i]!;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const from = Math.max(0, i - radius);
    const to = Math.min(n, i + radius + 1);
    out[i] = (prefix[to]! - prefix[from]!) / (to - from);
  }
  return out;
}

function rhythmFeatures(signal: Float32Array): RhythmFeatures {
  const size = 512;
  const hop = 160;
  const count = Math.max(0, 1 + Math.floor((signal.length - size) / hop));
  const scratch = spectrum(size);
  const raw = new Float64Array(count);
  const rms = new Float64Array(count);
  const flat = new Uint8Array(count);
  const previous = new Float64Array(225);
  for (let f = 0; f < count; f += 1) {
    const start = f * hop;
    const magnitude = magnitudes(scratch, signal, start);
    let flux = 0;
    for (let k = 4; k <= 224; k += 1) {
      const value = Math.log(1 + 10 * magnitude[k]!);
      if (f > 0) flux += Math.max(0, value - previous[k]!);
      previous[k] = value;
    }
    raw[f] = flux / 221;
    let square = 0;
    for (let i = start; i < start + size; i += 1) square += signal[i]! * signal[i]!;
    rms[f] = Math.sqrt(square / size);
    let sum = 0;
    let logs = 0;
    for (let k = 6; k <= 76; k += 1) {
      const p = magnitude[k]! ** 2;
      sum += p;
      logs += Math.log(Math.max(p, 1e-16));
    }
    const flatness = sum <= 1e-12 ? 1 : Math.exp(logs / 71) / (sum / 71);
    flat[f] = flatness < 0.45 ? 0 : 1;
  }
  const local = movingMean(raw, 15);
  const detrended = raw.map((value, i) => Math.max(0, value - local[i]!));
  const broad = movingMean(detrended, 200);
  const onsets = detrended.map((value, i) => Math.min(3, value / Math.max(0.01, broad[i]!)));

  const voiced = new Uint8Array(count);
  const window = new Float64Array(401);
  for (let f = 0; f < count; f += 1) {
    const from = Math.max(0, f - 200);
    const to = Math.min(count, f + 201);
    const slice = window.subarray(0, to - from);
    slice.set(rms.subarray(from, to));
    slice.sort();
    const p90 = slice[Math.floor(0.9 * slice.length)]!;
    voiced[f] = rms[f]! > Math.max(1e-4, 0.13 * p90) && flat[f] === 0 ? 1 : 0;
  }
  let lastVoiced = -1;
  for (let f = 0; f < count; f += 1) {
    if (voiced[f] === 0) continue;
    if (lastVoiced >= 0 && f - lastVoiced - 1 <= 7) for (let g = lastVoiced + 1; g < f; g += 1) voiced[g] = 1;
    lastVoiced = f;
  }
  const entrances = new Float64Array(count);
  let previousEnd = -100;
  for (let f = 0; f < count; ) {
    if (voiced[f] === 0) {
      f += 1;
      continue;
    }
    let end = f;
    while (end < count && voiced[end] === 1) end += 1;
    if (f - previousEnd >= 12 && end - f >= 10) entrances[f] = 1;
    previousEnd = end;
    f = end;
  }
  return { count, onsets, entrances };
}

function fold(values: Float64Array, from: number, to: number, period: number): Float64Array {
  const bins = new Float64Array(BINS);
  for (let j = from; j < to; j += 1) {
    const value = values[j]!;
    if (value === 0) continue;
    const time = STEP * j + 0.032;
    const position = ((time % period) / period) * BINS;
    const i = Math.floor(position);
    const fraction = position - i;
    bins[i % BINS] = bins[i % BINS]! + value * (1 - fraction);
    bins[(i + 1) % BINS] = bins[(i + 1) % BINS]! + value * fraction;
  }
  const sigma = (0.025 / period) * BINS;
  const reach = Math.ceil((0.075 / period) * BINS);
  const kernel = Array.from({ length: 2 * reach + 1 }, (_, i) => Math.exp(-0.5 * ((i - reach) / sigma) ** 2));
  const smooth = new Float64Array(BINS);
  for (let n = 0; n < BINS; n += 1) {
    let sum = 0;
    for (let i = -reach; i <= reach; i += 1) sum += bins[(((n + i) % BINS) + BINS) % BINS]! * kernel[i + reach]!;
    smooth[n] = sum;
  }
  const mean = smooth.reduce((s, v) => s + v, 0) / BINS;
  let length = 0;
  for (let n = 0; n < BINS; n += 1) {
    smooth[n] = smooth[n]! - mean;
    length += smooth[n]! ** 2;
  }
  length = Math.sqrt(length);
  if (length > 1e-8) for (let n = 0; n < BINS; n += 1) smooth[n] = smooth[n]! / length;
  return smooth;
}

function crossCorrelation(vocal: Float64Array, reference: Float64Array): Float64Array {
  const out = new Float64Array(BINS);
  for (let r = 0; r < BINS; r += 1) {
    let sum = 0;
    for (let n = 0; n < BINS; n += 1) sum += vocal[n]! * reference[(((n - r) % BINS) + BINS) % BINS]!;
    out[r] = sum;
  }
  return out;
}

interface Comparison {
  attacks: Float64Array;
  combined: Float64Array;
  attackPeak: number;
  attackPhase: number;
  phrasePeak: number;
  phrasePhase: number;
  peak: number;
  peakIndex: number;
  phase: number;
  phraseCount: number;
}

function compare(vocal: RhythmFeatures, backing: RhythmFeatures, from: number, to: number, period: number): Comparison {
  const reference = fold(backing.onsets, from, to, period);
  const attacks = crossCorrelation(fold(vocal.onsets, from, to, period), reference);
  const phrases = crossCorrelation(fold(vocal.entrances, from, to, period), reference);
  const combined = attacks.map((value, i) => 0.65 * value + 0.35 * phrases[i]!);
  const first = (values: Float64Array) => {
    let best = 0;
    for (let i = 1; i < BINS; i += 1) if (values[i]! > values[best]!) best = i;
    return best;
  };
  const a = first(attacks);
  const p = first(phrases);
  const c = first(combined);
  let phraseCount = 0;
  for (let j = from; j < to; j += 1) phraseCount += vocal.entrances[j]!;
  return {
    attacks,
    combined,
    attackPeak: attacks[a]!,
    attackPhase: wrap((a * period) / BINS, period),
    phrasePeak: phrases[p]!,
    phrasePhase: wrap((p * period) / BINS, period),
    peak: combined[c]!,
    peakIndex: c,
    phase: wrap((c * period) / BINS, period),
    phraseCount,
  };
}

/** Both recordings at 8 kHz; one beat per bar, as only the tempo is used. */
function rhythmRefinement(vocal: Float32Array, backing: Float32Array): RhythmAlignment {
  const grid = detectBeatGrid({ samples: backing, sampleRate: RATE, beatsPerBar: 1 });
  const period = 60 / grid.bpm / 2;
  const v = rhythmFeatures(vocal);
  const b = rhythmFeatures(backing);
  const n = Math.min(v.count, b.count);
  const whole = compare(v, b, 0, n, period);
  const sections: RhythmSection[] = [];
  let agreeing = 0;
  for (let q = 0; q < 4; q += 1) {
    const part = compare(v, b, Math.floor((q * n) / 4), Math.floor(((q + 1) * n) / 4), period);
    sections.push({ phase: round3(part.attackPhase), phrasePhase: round3(part.phrasePhase), score: part.peak, phraseCount: part.phraseCount });
    if (
      part.phraseCount >= 2 &&
      part.attackPeak >= 0.45 &&
      part.phrasePeak >= 0.3 &&
      circular(part.attackPhase, whole.phase, period) <= 0.06 &&
      circular(part.phrasePhase, whole.phase, period) <= 0.08
    ) {
      agreeing += 1;
    }
  }
  let rival = -1;
  for (let i = 0; i < BINS; i += 1) {
    if (circular((i * period) / BINS, whole.phase, period) > 0.08) rival = Math.max(rival, whole.combined[i]!);
  }
  const margin = whole.peak - rival;
  let width = 0;
  for (const direction of [-1, 1]) {
    for (let step = 1; step <= 64; step += 1) {
      const index = (((whole.peakIndex + direction * step) % BINS) + BINS) % BINS;
      if (whole.combined[index]! < whole.peak - 0.05) break;
      width += period / BINS;
    }
  }
  const apart = circular(whole.attackPhase, whole.phrasePhase, period);
  const uncertainty = Math.max(0.04, width, 2 * apart);
  let reason: RhythmReason;
  if (whole.phraseCount < 8) reason = 'phrases';
  else if (agreeing < 3 || whole.attackPeak < 0.5 || whole.phrasePeak < 0.35 || apart > 0.08) reason = 'inconsistent';
  else if (uncertainty > 0.14 || margin < 0.15) reason = 'broad';
  else reason = 'matched';
  if (!grid.reliable) reason = 'pulse';
  return {
    reliable: reason === 'matched',
    phase: round3(whole.phase),
    period,
    bpm: grid.bpm,
    score: whole.peak,
    phraseScore: whole.phrasePeak,
    agreement: agreeing / 4,
    phraseCount: whole.phraseCount,
    uncertainty,
    sections,
    reason,
  };
}

/** The whole alignment job; throws (the worker's error reply) on any failure. */
export function alignRecordings({ vocal, backing, sampleRate }: AlignmentRequest): AlignmentResult {
  if (!Number.isFinite(sampleRate) || sampleRate < 8000 || sampleRate > 192000) throw new Error('Unsupported analysis rate.');
  if (vocal.length / sampleRate > 601 || backing.length / sampleRate > 601) throw new Error('Recording too long.');
  const vocal8 = boxResample(vocal, sampleRate, RATE, true);
  const backing8 = boxResample(backing, sampleRate, RATE, true);
  const song = songMatch(chromaFeatures(vocal8), chromaFeatures(backing8));
  if (song.reason === 'short' || song.reason === 'silent') return song;
  return { ...song, rhythm: rhythmRefinement(vocal8, backing8) };
}

export interface AlignmentSuggestion {
  offset: number;
  kind: 'song' | 'rhythm';
  agreement: number;
  sectionCount: number;
  phraseCount: number;
  uncertainty: number;
}

/** What the page offers from a finished result, given the offset the user has now. */
export function alignmentSuggestion(result: AlignmentResult, current: number): AlignmentSuggestion | null {
  if (result.reliable && Math.abs(result.offset) <= 30) {
    return {
      offset: result.offset, kind: 'song', agreement: result.agreement,
      sectionCount: result.sections.length, phraseCount: 0, uncertainty: result.uncertainty,
    };
  }
  const rhythm = result.rhythm;
  if (rhythm === undefined || !rhythm.reliable) return null;
  const delta = wrap(rhythm.phase - current, rhythm.period);
  if (Math.abs(delta) > rhythm.period / 2 - 0.02) return null;
  const offset = Math.round((current + delta) * 100) / 100;
  if (Math.abs(offset) > 30) return null;
  return {
    offset, kind: 'rhythm', agreement: rhythm.agreement, sectionCount: 4,
    phraseCount: rhythm.phraseCount, uncertainty: rhythm.uncertainty,
  };
}

/** "start together", or "instrumental 1250 ms later" / "… earlier". */
export function offsetWording(offset: number): string {
  if (Math.abs(offset) < 0.005) return 'start together';
  return `instrumental ${Math.round(Math.abs(offset) * 1000)} ms ${offset < 0 ? 'earlier' : 'later'}`;
}

const NO_MATCH: Record<AlignmentReason, string> = {
  short: 'Needs at least 12 s of shared music.',
  silent: 'Not enough audible material to compare.',
  boundary: 'Best match is at the search limit; set timing by ear.',
  matched: 'Keep your timing or set it by ear.',
  ambiguous: 'Keep your timing or set it by ear.',
};

export function noMatchText(reason: AlignmentReason): string {
  return `No reliable match · ${NO_MATCH[reason]}`;
}
