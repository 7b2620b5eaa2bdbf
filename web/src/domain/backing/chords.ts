// The chord recogniser: beat-synchronous chroma scored against 84 chord templates, the best
// path through the beats found by dynamic programming with cheaper changes on strong beats.
import type { MusicalKey } from '../audio';
import { PITCH_CLASSES } from '../audio';
import { CHORD_INTERVALS } from '../chords';
import { boxResample, chromaFrames, round } from './dsp';

export interface DetectedChord {
  start: number;
  end: number;
  root: number;
  quality: string;
  confidence: number;
}

export interface ChordGrid {
  beatSeconds: number;
  firstBeat: number;
  beatsPerBar: number;
  firstDownbeat: number;
}

export interface ChordsRequest {
  samples: Float32Array;
  sampleRate: number;
  grid: ChordGrid;
  key: MusicalKey | null;
}

export { CHORD_INTERVALS };

const RECOGNISED = ['maj', 'min', '7', 'maj7', 'm7', 'sus4', 'add9'] as const;
export const SCALE_STEPS = { major: [0, 2, 4, 5, 7, 9, 11], minor: [0, 2, 3, 5, 7, 8, 10] } as const;
const MINOR_DEGREES = { major: [1, 2, 5], minor: [0, 3, 4] } as const;
const CHORD_RATE = 11025;

export function isMinorQuality(quality: string): boolean {
  return quality === 'min' || quality === 'm7';
}

interface Template {
  root: number;
  quality: string;
  vector: Float64Array;
  prior: number;
}

function templates(key: MusicalKey | null): Template[] {
  const list: Template[] = [];
  const tonic = key === null ? 0 : PITCH_CLASSES.indexOf(key.tonic);
  for (let root = 0; root < 12; root += 1) {
    for (const quality of RECOGNISED) {
      const vector = new Float64Array(12);
      for (const step of CHORD_INTERVALS[quality]!) vector[(root + step) % 12] = 1;
      vector[root] = vector[root]! + 0.5;
      const length = Math.hypot(...vector);
      for (let c = 0; c < 12; c += 1) vector[c] = vector[c]! / length;
      let prior = 0;
      if (key !== null && key.scale !== 'chromatic' && quality !== 'sus4') {
        const degree = SCALE_STEPS[key.scale].indexOf(((root - tonic) % 12 + 12) % 12 as never);
        if (degree >= 0 && degree < 6) {
          const minorTriad = (MINOR_DEGREES[key.scale] as readonly number[]).includes(degree);
          if (minorTriad === isMinorQuality(quality)) prior = 0.04;
        }
      }
      list.push({ root, quality, vector, prior });
    }
  }
  return list;
}

function changePenalty(position: number, beatsPerBar: number): number {
  if (position === 0) return 0.12;
  if (beatsPerBar % 2 === 0 && position === beatsPerBar / 2) return 0.2;
  return 0.3;
}

/** The chords of one mono channel on a beat grid; throws on input outside the limits. */
export function recogniseChords({ samples, sampleRate, grid, key }: ChordsRequest): DetectedChord[] {
  if (!Number.isFinite(sampleRate) || sampleRate < 8000 || sampleRate > 192000 || samples.length / sampleRate > 1200) {
    throw new Error('Audio is outside chord analysis limits.');
  }
  const { beatSeconds, firstBeat, beatsPerBar, firstDownbeat } = grid;
  // Meters run to 32 pulses a bar, so the grid handed here may too.
  if (!(beatSeconds > 0.15 && beatSeconds < 3) || !Number.isInteger(beatsPerBar) || beatsPerBar < 1 || beatsPerBar > 32
    || !Number.isFinite(firstBeat) || !Number.isFinite(firstDownbeat)) {
    throw new Error('Invalid beat grid.');
  }
  const signal = boxResample(samples, sampleRate, CHORD_RATE);
  const frames = chromaFrames(signal, CHORD_RATE, 4096, 512);
  if (frames.length === 0) return [];
  const duration = signal.length / CHORD_RATE;

  const boundaries: number[] = [];
  for (let t = firstBeat - Math.floor(firstBeat / beatSeconds) * beatSeconds; t < duration; t += beatSeconds) boundaries.push(t);
  if (boundaries.length === 0) return [];
  const g = Math.floor((firstDownbeat - boundaries[0]!) / beatSeconds + 0.5);
  const beats = boundaries.length;
  const ends = boundaries.map((_, i) => (i + 1 < beats ? boundaries[i + 1]! : duration));

  const treble = boundaries.map(() => new Float64Array(12));
  const bass = boundaries.map(() => new Float64Array(12));
  const energy = new Float64Array(beats);
  let beat = 0;
  const counts = new Int32Array(beats);
  for (const frame of frames) {
    while (beat < beats && frame.time >= ends[beat]!) beat += 1;
    if (beat >= beats) break;
    if (frame.time < boundaries[beat]!) continue;
    for (let c = 0; c < 12; c += 1) {
      treble[beat]![c] = treble[beat]![c]! + frame.treble[c]!;
      bass[beat]![c] = bass[beat]![c]! + frame.bass[c]!;
    }
    energy[beat] = energy[beat]! + frame.energy;
    counts[beat] = counts[beat]! + 1;
  }
  let loudest = 0;
  for (let i = 0; i < beats; i += 1) {
    energy[i] = counts[i]! === 0 ? 0 : energy[i]! / counts[i]!;
    loudest = Math.max(loudest, energy[i]!);
  }
  if (!(loudest > 1e-10)) return [];
  const silentBelow = Math.max(0.002 * loudest, 1e-10);

  const list = templates(key);
  const count = list.length;
  const scores = boundaries.map((_, i) => {
    const t = treble[i]!;
    const b = bass[i]!;
    const length = Math.hypot(...t) || 1;
    const bassSum = b.reduce((sum, value) => sum + value, 0) || 1;
    const row = new Float64Array(count);
    list.forEach((template, j) => {
      let dot = 0;
      for (let c = 0; c < 12; c += 1) dot += template.vector[c]! * (t[c]! / length);
      row[j] = dot + (0.35 * b[template.root]!) / bassSum + template.prior;
    });
    return row;
  });

  // Best path through the beats.
  let totals = Float64Array.from(scores[0]!);
  const from = boundaries.map(() => new Int16Array(count));
  for (let i = 1; i < beats; i += 1) {
    const position = (((i - g) % beatsPerBar) + beatsPerBar) % beatsPerBar;
    const penalty = changePenalty(position, beatsPerBar);
    let best = 0;
    for (let j = 1; j < count; j += 1) if (totals[j]! > totals[best]!) best = j;
    const next = new Float64Array(count);
    for (let j = 0; j < count; j += 1) {
      const switched = totals[best]! - penalty;
      const stay = totals[j]!;
      if (switched > stay) {
        next[j] = switched + scores[i]![j]!;
        from[i]![j] = best;
      } else {
        next[j] = stay + scores[i]![j]!;
        from[i]![j] = j;
      }
    }
    totals = next;
  }
  let state = 0;
  for (let j = 1; j < count; j += 1) if (totals[j]! > totals[state]!) state = j;
  const path = new Int16Array(beats);
  for (let i = beats - 1; i >= 0; i -= 1) {
    path[i] = state;
    state = from[i]![state]!;
  }

  const chords: DetectedChord[] = [];
  let open: { state: number; first: number } | null = null;
  const close = (last: number) => {
    if (open === null) return;
    const own = new Float64Array(count);
    for (let i = open.first; i <= last; i += 1) for (let j = 0; j < count; j += 1) own[j] = own[j]! + scores[i]![j]!;
    let rival = -Infinity;
    for (let j = 0; j < count; j += 1) if (j !== open.state) rival = Math.max(rival, own[j]!);
    const beatsIn = last - open.first + 1;
    const confidence = Math.max(0, Math.min(1, (own[open.state]! - rival) / Math.max(1, beatsIn) / 0.15));
    const template = list[open.state]!;
    chords.push({
      start: round(boundaries[open.first]!, 4),
      end: round(ends[last]!, 4),
      root: template.root,
      quality: template.quality,
      confidence: round(confidence, 3),
    });
    open = null;
  };
  for (let i = 0; i < beats; i += 1) {
    if (energy[i]! < silentBelow) {
      close(i - 1);
      continue;
    }
    if (open !== null && open.state !== path[i]) close(i - 1);
    if (open === null) open = { state: path[i]!, first: i };
  }
  close(beats - 1);
  return chords;
}
