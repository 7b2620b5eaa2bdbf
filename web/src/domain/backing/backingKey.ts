// The key of a backing track: a pitch-class profile of its tonal frames matched against major and
// minor key profiles, then checked against the chords heard in it (diatonic fit and cadences),
// per quarter of the song as well as over the whole.
import type { KeyCandidate, MusicalKey } from '../audio';
import { PITCH_CLASSES } from '../audio';
import { CHORD_INTERVALS, SCALE_STEPS, isMinorQuality, recogniseChords, type DetectedChord } from './chords';
import { boxResample, circularDistance, magnitudes, peakOffset, pitchClassOf, spectrum } from './dsp';

interface KeyEvidence {
  noteKey: string;
  chordKey: string | null;
  conflict: boolean;
  chordCount: number;
}

export interface BackingKeyResult {
  candidates: KeyCandidate[];
  reliable: boolean;
  clearLead?: boolean;
  agreement: number;
  sections: string[];
  activeSeconds: number;
  evidence?: KeyEvidence;
}

export interface BackingKeyRequest {
  samples: Float32Array;
  sampleRate: number;
}

const MAJOR_PROFILE = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const MINOR_PROFILE = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];
const RATE = 8000;
const FRAME = 4096;
const HOP = 1600;

function emptyKeyResult(activeSeconds = 0): BackingKeyResult {
  return { candidates: [], reliable: false, agreement: 0, sections: [], activeSeconds };
}

function keyLabel(key: MusicalKey): string {
  return `${key.tonic} ${key.scale}`;
}

function pearson(a: readonly number[], b: readonly number[]): number {
  const ma = a.reduce((s, v) => s + v, 0) / 12;
  const mb = b.reduce((s, v) => s + v, 0) / 12;
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < 12; i += 1) {
    num += (a[i]! - ma) * (b[i]! - mb);
    da += (a[i]! - ma) ** 2;
    db += (b[i]! - mb) ** 2;
  }
  return da === 0 || db === 0 ? 0 : num / Math.sqrt(da * db);
}

/** All 24 keys by profile correlation, best first; null when the chroma has no variation. */
export function profileCandidates(chroma: readonly number[]): KeyCandidate[] | null {
  if (chroma.length !== 12 || chroma.some((value) => !Number.isFinite(value) || value < 0)) {
    throw new Error('Invalid pitch-class evidence.');
  }
  const mean = chroma.reduce((s, v) => s + v, 0) / 12;
  if (Math.sqrt(chroma.reduce((s, v) => s + (v - mean) ** 2, 0)) < 1e-8) return null;
  const candidates: KeyCandidate[] = [];
  for (const [scale, profile] of [['major', MAJOR_PROFILE], ['minor', MINOR_PROFILE]] as const) {
    for (let tonic = 0; tonic < 12; tonic += 1) {
      const rotated = Array.from({ length: 12 }, (_, c) => profile[(c - tonic + 12) % 12]!);
      candidates.push({ key: { tonic: PITCH_CLASSES[tonic]!, scale }, confidence: Math.max(0, Math.min(1, pearson(chroma, rotated))) });
    }
  }
  return candidates.sort((a, b) => b.confidence - a.confidence);
}

function scaleOf(key: MusicalKey): number[] {
  const tonic = PITCH_CLASSES.indexOf(key.tonic);
  const steps = key.scale === 'minor' ? SCALE_STEPS.minor : SCALE_STEPS.major;
  return steps.map((step) => (tonic + step) % 12);
}

function usable(chord: DetectedChord): boolean {
  return chord.quality !== 'sus2' && chord.quality !== 'sus4' && chord.end - chord.start >= 0.4 && chord.confidence >= 0.1;
}

function weight(chord: DetectedChord): number {
  return Math.min(8, chord.end - chord.start) * (0.25 + 0.75 * chord.confidence);
}

function diatonicFit(chord: DetectedChord, key: MusicalKey): number {
  const tonic = PITCH_CLASSES.indexOf(key.tonic);
  const scale = new Set(scaleOf(key));
  const degree = (chord.root - tonic + 12) % 12;
  if (key.scale === 'minor' && degree === 7 && ['maj', '7', 'add9'].includes(chord.quality)) scale.add((tonic + 11) % 12);
  const intervals = CHORD_INTERVALS[chord.quality] ?? [0, 4, 7];
  const third = intervals.includes(3) ? 3 : 4;
  const fifth = intervals.includes(6) ? 6 : 7;
  if (![0, third, fifth].every((step) => scale.has((chord.root + step) % 12))) return 0;
  const inScale = intervals.filter((step) => scale.has((chord.root + step) % 12)).length;
  return 0.8 + (0.2 * inScale) / intervals.length;
}

function isTonicChord(chord: DetectedChord, key: MusicalKey): boolean {
  if (chord.root !== PITCH_CLASSES.indexOf(key.tonic)) return false;
  return key.scale === 'minor' ? isMinorQuality(chord.quality) : ['maj', 'maj7', 'add9'].includes(chord.quality);
}

/** Re-ranks profile candidates by how well the chords sit in each key. */
export function chordEvidence(
  candidates: readonly KeyCandidate[], chords: readonly DetectedChord[], finalCadence: boolean,
): { candidates: KeyCandidate[]; evidence: KeyEvidence } {
  const use = chords.filter(usable);
  const evidence: KeyEvidence = { noteKey: keyLabel(candidates[0]!.key), chordKey: null, conflict: false, chordCount: use.length };
  const total = use.reduce((s, chord) => s + weight(chord), 0);
  if (total < 3 || new Set(use.map((chord) => chord.root)).size < 3) return { candidates: [...candidates], evidence };
  const rated = candidates.map((candidate) => {
    const { key } = candidate;
    const fit = use.reduce((s, chord) => s + weight(chord) * diatonicFit(chord, key), 0) / total;
    const tonic = PITCH_CLASSES.indexOf(key.tonic);
    let base = 0;
    let cadence = 0;
    for (let i = 0; i + 1 < chords.length; i += 1) {
      const a = chords[i]!;
      const b = chords[i + 1]!;
      if (a.root === b.root || b.start - a.end > 0.75 || !usable(a) || !usable(b)) continue;
      const shared = Math.min(weight(a), weight(b));
      base += shared;
      const degree = (a.root - tonic + 12) % 12;
      if ((degree === 7 || degree === 5) && diatonicFit(a, key) >= 0.8 && isTonicChord(b, key)) cadence += shared;
    }
    const last = chords[chords.length - 1];
    const ending = finalCadence && last !== undefined && usable(last) && isTonicChord(last, key) ? 1 : 0;
    const cadenceScore = 0.75 * Math.min(1, (4 * cadence) / Math.max(1, base)) + 0.25 * ending;
    return {
      candidate: { key, confidence: 0.4 * candidate.confidence + 0.5 * fit + 0.1 * cadenceScore },
      harmony: 0.9 * fit + 0.1 * cadenceScore,
    };
  });
  let bestHarmony = rated[0]!;
  for (const entry of rated) if (entry.harmony > bestHarmony.harmony) bestHarmony = entry;
  const noteEntry = rated[0]!;
  const chordKey = keyLabel(bestHarmony.candidate.key);
  evidence.chordKey = chordKey;
  evidence.conflict = chordKey !== evidence.noteKey && bestHarmony.harmony - noteEntry.harmony >= 0.04;
  return { candidates: rated.map((entry) => entry.candidate).sort((a, b) => b.confidence - a.confidence), evidence };
}

interface KeyFrame {
  chroma: Float64Array;
  energy: number;
  quarter: number;
}

function keyFrames(signal: Float32Array): KeyFrame[] {
  const scratch = spectrum(FRAME);
  const frames: KeyFrame[] = [];
  for (let start = 0; start + FRAME <= signal.length; start += HOP) {
    const magnitude = magnitudes(scratch, signal, start);
    let power = 0;
    let logSum = 0;
    let largest = 0;
    for (let k = 31; k <= 1024; k += 1) {
      const p = magnitude[k]! ** 2;
      power += p;
      logSum += Math.log(p + 1e-24);
      if (k <= 1023) largest = Math.max(largest, magnitude[k]!);
    }
    const bins = 1024 - 31 + 1;
    if (power === 0 || Math.exp(logSum / bins) / (power / bins) > 0.25) continue;
    const chroma = new Float64Array(12);
    for (let k = 31; k <= 1023; k += 1) {
      const value = magnitude[k]!;
      if (value < 0.025 * largest || !(value > magnitude[k - 1]! && value > magnitude[k + 1]!)) continue;
      const pitch = pitchClassOf(((k + peakOffset(magnitude[k - 1]!, value, magnitude[k + 1]!)) * RATE) / FRAME);
      for (let c = 0; c < 12; c += 1) chroma[c] = chroma[c]! + Math.sqrt(value) * Math.exp(-0.5 * (circularDistance(pitch, c) / 0.25) ** 2);
    }
    const sum = chroma.reduce((s, v) => s + v, 0);
    if (!(sum > 1e-10)) continue;
    for (let c = 0; c < 12; c += 1) chroma[c] = chroma[c]! / sum;
    let energy = 0;
    for (let i = start; i < start + FRAME; i += 1) energy += signal[i]! * signal[i]!;
    frames.push({ chroma, energy: energy / FRAME, quarter: Math.min(3, Math.floor((4 * start) / signal.length)) });
  }
  return frames;
}

function clip(chords: readonly DetectedChord[], from: number, to: number): DetectedChord[] {
  return chords.flatMap((chord) => {
    const start = Math.max(from, chord.start);
    const end = Math.min(to, chord.end);
    return end > start ? [{ ...chord, start, end }] : [];
  });
}

/** The whole key analysis of one mono channel; throws on input outside the limits. */
export function detectBackingKey({ samples, sampleRate }: BackingKeyRequest): BackingKeyResult {
  if (!Number.isFinite(sampleRate) || sampleRate < 8000 || sampleRate > 192000 || samples.length / sampleRate > 601) {
    throw new Error('Audio is outside key analysis limits.');
  }
  const duration = samples.length / sampleRate;
  if (duration < 8) return emptyKeyResult();
  const signal = boxResample(samples, sampleRate, RATE, true);
  const frames = keyFrames(signal);
  const loudest = frames.reduce((m, frame) => Math.max(m, frame.energy), 0);
  const counted = frames.filter((frame) => frame.energy > Math.max(1e-9, 0.001 * loudest));
  const activeSeconds = counted.length * 0.2;
  if (activeSeconds < 6) return emptyKeyResult(activeSeconds);
  const quarters = [0, 1, 2, 3].map(() => ({ chroma: new Array<number>(12).fill(0), count: 0 }));
  for (const frame of counted) {
    const quarter = quarters[frame.quarter]!;
    quarter.count += 1;
    for (let c = 0; c < 12; c += 1) quarter.chroma[c] = quarter.chroma[c]! + frame.chroma[c]!;
  }
  const summed = Array.from({ length: 12 }, (_, c) => quarters.reduce((s, q) => s + q.chroma[c]!, 0));
  const profile = profileCandidates(summed);
  if (profile === null) return emptyKeyResult(activeSeconds);
  const chords = recogniseChords({
    samples, sampleRate, grid: { beatSeconds: 0.5, firstBeat: 0, beatsPerBar: 1, firstDownbeat: 0 }, key: null,
  });
  const { candidates, evidence } = chordEvidence(profile, chords, true);
  const best = keyLabel(candidates[0]!.key);
  const sections: string[] = [];
  quarters.forEach((quarter, index) => {
    if (quarter.count * 0.2 < 1.5) return;
    const own = profileCandidates(quarter.chroma);
    if (own === null) return;
    const from = (index * duration) / 4;
    const to = ((index + 1) * duration) / 4;
    sections.push(keyLabel(chordEvidence(own, clip(chords, from, to), index === 3).candidates[0]!.key));
  });
  const agreement = sections.filter((name) => name === best).length / (sections.length || 1);
  const total = summed.reduce((s, v) => s + v, 0);
  const first = candidates[0]!.confidence;
  const second = candidates[1]?.confidence ?? 0;
  const clearLead =
    summed.filter((value) => value > 0.045 * total).length >= 5 &&
    sections.length >= 3 &&
    agreement >= 0.75 &&
    first >= 0.65 &&
    first - second >= 0.08;
  return {
    candidates: candidates.slice(0, 4),
    reliable: clearLead && !evidence.conflict,
    clearLead,
    agreement,
    sections,
    activeSeconds,
    evidence,
  };
}
