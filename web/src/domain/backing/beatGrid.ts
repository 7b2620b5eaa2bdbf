// Tempo, beat phase and downbeat of a backing track: a spectral-flux onset envelope scored
// against every tempo from 60 to 180 BPM, the phase refined on 1 ms energy rises, and the bar's
// first beat chosen from kick, harmonic change, section boundaries and (in 4/4) the backbeat.
import { boxResample, chromaFrames, interpolate, magnitudes, round, spectrum } from './dsp';

export interface BeatGrid {
  bpm: number;
  phase: number;
  confidence: number;
  reliable: boolean;
  downbeat?: number;
  downbeatConfidence?: number;
  downbeatReliable?: boolean;
}

export interface BeatGridRequest {
  samples: Float32Array;
  sampleRate: number;
  beatsPerBar?: number;
}

const ENVELOPE_RATE = 8000;
const CELL = 0.01;
const DEFAULT_GRID: BeatGrid = Object.freeze({ bpm: 120, phase: 0, confidence: 0, reliable: false });

/** Spectral flux at 100 cells per second, each frame's flux placed at its energy centre. */
function onsetEnvelope(signal: Float32Array): Float64Array {
  const size = 1024;
  const hop = 80;
  const cells = new Float64Array(Math.ceil(signal.length / hop));
  if (cells.length === 0) return cells;
  const scratch = spectrum(size);
  const previous = new Float64Array(504);
  for (let start = 0; start + size <= signal.length; start += hop) {
    let weight = 0;
    let moment = 0;
    for (let i = 0; i < size; i += 1) {
      const w = signal[start + i]! * scratch.window[i]!;
      weight += w * w;
      moment += w * w * i;
    }
    const centre = weight <= 1e-12 ? size / 2 : moment / weight;
    const magnitude = magnitudes(scratch, signal, start);
    let flux = 0;
    for (let k = 4; k <= 503; k += 1) {
      const value = Math.log(1 + 10 * magnitude[k]!);
      flux += Math.max(0, value - previous[k]!);
      previous[k] = value;
    }
    const cell = Math.min(cells.length - 1, Math.round((start + centre) / hop));
    cells[cell] = cells[cell]! + flux;
  }
  return cells;
}

function detrend(envelope: Float64Array): Float64Array {
  const n = envelope.length;
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i += 1) prefix[i + 1] = prefix[i]! + envelope[i]!;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const from = Math.max(0, i - 15);
    const to = Math.min(n, i + 16);
    out[i] = Math.max(0, envelope[i]! - (prefix[to]! - prefix[from]!) / (to - from));
  }
  return out;
}

/** Tempo and coarse phase from the onset envelope; `bpmExact` is the winning candidate unrounded. */
function tempoAndPhase(envelope: Float64Array): BeatGrid & { bpmExact: number } {
  let largest = 0;
  for (const value of envelope) largest = Math.max(largest, value);
  if (envelope.length * CELL < 12 || largest < 1e-8) return { ...DEFAULT_GRID, bpmExact: 120 };
  const v = detrend(envelope);
  let energy = 0;
  for (const value of v) energy += value * value;
  if (energy < 1e-10) return { ...DEFAULT_GRID, bpmExact: 120 };
  let bestScore = -Infinity;
  let bestBpm = 60;
  let bpm = 60;
  for (let candidate = 0; candidate < 1201; candidate += 1) {
    const period = 60 / bpm / CELL;
    let sum = 0;
    // v(n − P) and v(n − 2P) by linear interpolation, the weights the same for every n.
    const whole = Math.floor(period);
    const fraction = period - whole;
    const whole2 = Math.floor(2 * period);
    const fraction2 = 2 * period - whole2;
    for (let n = Math.ceil(2 * period); n < v.length; n += 1) {
      const value = v[n]!;
      if (value === 0) continue;
      const one = fraction === 0 ? v[n - whole]! : v[n - whole - 1]! * fraction + v[n - whole]! * (1 - fraction);
      const two = fraction2 === 0 ? v[n - whole2]! : v[n - whole2 - 1]! * fraction2 + v[n - whole2]! * (1 - fraction2);
      sum += value * (one + 0.5 * two);
    }
    const score = sum / energy;
    if (score > bestScore) {
      bestScore = score;
      bestBpm = bpm;
    }
    bpm += 0.1;
  }
  const beat = 60 / bestBpm;
  const last = (v.length - 1) * CELL;
  let bestMean = -Infinity;
  let bestPhase = 0;
  for (let step = 0; step * CELL < beat; step += 1) {
    const offset = step * CELL;
    let sum = 0;
    let count = 0;
    for (let t = offset; t <= last; t += beat) {
      sum += interpolate(v, t / CELL);
      count += 1;
    }
    const mean = count === 0 ? 0 : sum / count;
    if (mean > bestMean) {
      bestMean = mean;
      bestPhase = offset;
    }
  }
  return {
    bpm: round(bestBpm, 1),
    phase: round(bestPhase, 3),
    confidence: bestScore,
    reliable: bestScore > 0.12,
    bpmExact: bestBpm,
  };
}

/**
 * Refines tempo and phase together on 1 ms energy rises: tempi within ±1 BPM of the coarse one
 * (0.1 apart) and phases over one beat around the coarse beat nearest the middle of the song
 * (the coarse phase was fitted to the whole song, so its beats are surest there). The envelope's 10 ms cells alone
 * only resolve tempi whose period (or double period) is a whole number of cells, so 104 BPM
 * would read as 103.5 or 104.3 without this step.
 */
function refineBeat(signal: Float32Array, phase: number, bpm: number): { bpm: number; phase: number } {
  const size = 64;
  const hop = 8;
  const frames = signal.length >= size ? 1 + Math.floor((signal.length - size) / hop) : 0;
  if (frames <= 16) return { bpm, phase };
  const value = new Float64Array(frames);
  for (let f = 0; f < frames; f += 1) {
    const start = f * hop;
    let sum = 0;
    for (let i = start + 1; i < start + size; i += 1) {
      const d = signal[i]! - signal[i - 1]!;
      sum += d * d;
    }
    value[f] = Math.log(1e-10 + sum);
  }
  const rise = new Float64Array(frames);
  for (let f = 4; f < frames; f += 1) rise[f] = Math.max(0, value[f]! - value[f - 4]!);
  const duration = signal.length / ENVELOPE_RATE;
  const coarseBeat = 60 / bpm;
  const pivot = phase + Math.max(0, Math.round((duration / 2 - phase) / coarseBeat)) * coarseBeat;
  let bestMean = -Infinity;
  let best = { bpm, phase };
  for (let tempoStep = 0; tempoStep <= 20; tempoStep += 1) {
    // The coarse tempo first, then outward, so a tie keeps the nearer tempo.
    const offset = tempoStep === 0 ? 0 : (tempoStep % 2 === 1 ? 1 : -1) * Math.ceil(tempoStep / 2) * 0.1;
    const tempo = bpm + offset;
    if (tempo < 60 || tempo >= 180.05) continue;
    const beat = 60 / tempo;
    // A whole beat around the pivot: the coarse tempo's error can move the true beat well
    // beyond the ±80 ms that suffices at a right tempo.
    const reach = Math.ceil((beat / 2) * 1000);
    for (let step = -reach; step < reach; step += 1) {
      const candidate = pivot + step * 0.001;
      const first = ((candidate % beat) + beat) % beat;
      let sum = 0;
      let count = 0;
      for (let t = first; t < duration; t += beat) {
        sum += interpolate(rise, (t - 0.006) / 0.001);
        count += 1;
      }
      const mean = count === 0 ? 0 : sum / count;
      if (mean > bestMean) {
        bestMean = mean;
        best = { bpm: tempo, phase: first };
      }
    }
  }
  return { bpm: round(best.bpm, 1), phase: round(best.phase, 3) };
}

function mean(values: readonly number[]): number {
  return values.length === 0 ? 0 : values.reduce((sum, value) => sum + value, 0) / values.length;
}

function zScores(values: readonly number[]): number[] {
  const m = mean(values);
  const deviation = Math.sqrt(mean(values.map((value) => (value - m) ** 2)));
  return deviation <= 1e-9 ? values.map(() => 0) : values.map((value) => (value - m) / deviation);
}

const BANDS: readonly [number, number][] = [[35, 120], [150, 400], [1000, 4000]];

/** Which beat of the list starting at the phase opens a bar, or null when it cannot be told. */
function findDownbeat(
  samples: Float32Array, rate: number, bpm: number, phase: number, beatsPerBar: number,
): Pick<BeatGrid, 'downbeat' | 'downbeatConfidence' | 'downbeatReliable'> | null {
  const m = Math.round(beatsPerBar);
  if (!(m >= 2 && m <= 12) || !(bpm > 0) || !Number.isFinite(phase) || !(rate >= 11025)) return null;
  const low = 11025;
  const signal = boxResample(samples, rate, low);
  const duration = signal.length / low;
  const d = 60 / bpm;
  const beats: number[] = [];
  for (let t = ((phase % d) + d) % d; t < duration - d; t += d) beats.push(t);
  if (beats.length < 6 * m) return null;

  // Band onsets, 128 samples apart.
  const size = 1024;
  const hop = 128;
  const scratch = spectrum(size);
  const bins = BANDS.map(([lo, hi]) => [Math.max(1, Math.round((lo * size) / low)), Math.round((hi * size) / low)] as const);
  const frameCount = signal.length >= size ? 1 + Math.floor((signal.length - size) / hop) : 0;
  const onsets = BANDS.map(() => new Float64Array(frameCount));
  const previous = [0, 0, 0];
  for (let f = 0; f < frameCount; f += 1) {
    const magnitude = magnitudes(scratch, signal, f * hop);
    bins.forEach(([from, to], band) => {
      let energy = 0;
      for (let k = from; k <= to; k += 1) energy += magnitude[k]! ** 2;
      const value = Math.log(1e-9 + energy);
      onsets[band]![f] = f === 0 ? 0 : Math.max(0, value - previous[band]!);
      previous[band] = value;
    });
  }
  const frameTime = (f: number) => (f * hop + size / 2) / low;
  const largestIn = (values: Float64Array, from: number, to: number) => {
    let largest = 0;
    const first = Math.max(0, Math.ceil((from * low - size / 2) / hop));
    for (let f = first; f < frameCount && frameTime(f) <= to; f += 1) if (frameTime(f) >= from) largest = Math.max(largest, values[f]!);
    return largest;
  };

  const chroma = chromaFrames(signal, low, 4096, 512);
  let frameIndex = 0;
  const kick: number[] = [];
  const snare: number[] = [];
  const change: number[] = [];
  const loudness: number[] = [];
  let previousChroma: Float64Array | null = null;
  for (const beat of beats) {
    kick.push(largestIn(onsets[0]!, beat - 0.09, beat + 0.07));
    snare.push(largestIn(onsets[1]!, beat - 0.09, beat + 0.07) + largestIn(onsets[2]!, beat - 0.09, beat + 0.07));
    const vector = new Float64Array(12);
    while (frameIndex < chroma.length && chroma[frameIndex]!.time < beat) frameIndex += 1;
    for (let f = frameIndex; f < chroma.length && chroma[f]!.time < beat + d; f += 1) {
      for (let c = 0; c < 12; c += 1) vector[c] = vector[c]! + chroma[f]!.treble[c]! + 0.5 * chroma[f]!.bass[c]!;
    }
    const length = Math.hypot(...vector);
    if (length > 0) for (let c = 0; c < 12; c += 1) vector[c] = vector[c]! / length;
    let dot = 0;
    if (previousChroma !== null) for (let c = 0; c < 12; c += 1) dot += vector[c]! * previousChroma[c]!;
    change.push(previousChroma === null ? 0 : 1 - dot);
    previousChroma = vector;
    const from = Math.floor(beat * low);
    const to = Math.min(signal.length, Math.floor((beat + d) * low));
    let square = 0;
    for (let i = from; i < to; i += 1) square += signal[i]! * signal[i]!;
    loudness.push(Math.log10((to > from ? square / (to - from) : 0) + 1e-10));
  }

  const count = beats.length;
  const contrast = beats.map((_, t) => {
    if (t < m || t + m > count) return 0;
    let after = 0;
    let before = 0;
    for (let i = 0; i < m; i += 1) {
      after += loudness[t + i]!;
      before += loudness[t - m + i]!;
    }
    return Math.abs(after - before) / m;
  });
  const sorted = [...contrast].sort((a, b) => a - b);
  const percentile = sorted[Math.floor(0.9 * count)]!;
  const peaks = contrast.map((value, t) => {
    const before = t > 0 ? contrast[t - 1]! : -Infinity;
    const after = t + 1 < count ? contrast[t + 1]! : -Infinity;
    return value > before && value >= after && value > percentile ? value : 0;
  });

  const positions = Array.from({ length: m }, (_, p) => p);
  const at = (values: number[], p: number) => values.filter((_, t) => t % m === p);
  const kickZ = zScores(positions.map((p) => mean(at(kick, p))));
  const changeZ = zScores(positions.map((p) => mean(at(change, p))));
  const peaksZ = zScores(positions.map((p) => at(peaks, p).reduce((sum, value) => sum + value, 0)));
  const snareMeans = positions.map((p) => mean(at(snare, p)));
  const backbeatZ =
    m === 4
      ? zScores(positions.map((p) => snareMeans[(p + 1) % 4]! + snareMeans[(p + 3) % 4]! - snareMeans[p]! - snareMeans[(p + 2) % 4]!))
      : positions.map(() => 0);
  const scores = positions.map((p) => 0.7 * kickZ[p]! + 0.8 * changeZ[p]! + 0.8 * peaksZ[p]! + backbeatZ[p]!);
  const order = [...positions].sort((a, b) => scores[b]! - scores[a]!);
  const best = scores[order[0]!]!;
  const second = scores[order[1]!]!;
  const worst = scores[order[m - 1]!]!;
  const confidence = best - worst > 1e-9 ? round((best - second) / (best - worst), 2) : 0;
  return { downbeat: order[0]!, downbeatConfidence: confidence, downbeatReliable: confidence >= 0.2 };
}

/** The whole beat-grid analysis of one mono channel. */
export function detectBeatGrid({ samples, sampleRate, beatsPerBar = 4 }: BeatGridRequest): BeatGrid {
  if (!Number.isFinite(sampleRate) || sampleRate < 8000 || sampleRate > 192000) throw new Error('Unsupported analysis rate.');
  const signal = boxResample(samples, sampleRate, ENVELOPE_RATE, true);
  const { bpmExact, ...coarse } = tempoAndPhase(onsetEnvelope(signal));
  if (!(coarse.confidence > 0)) return coarse;
  const grid: BeatGrid = { ...coarse, ...refineBeat(signal, coarse.phase, bpmExact) };
  const downbeat = findDownbeat(samples, sampleRate, grid.bpm, grid.phase, beatsPerBar);
  return downbeat === null ? grid : { ...grid, ...downbeat };
}
