// Voice-conversion jobs of native harmony voices: what to convert, with the timeline guides the
// converter uses to cut its work, and when an earlier conversion still serves.
import type { QuantizationSettings, SongChord, SongMarker } from '../audio';
import type { RegionHints } from '../../shell/records';
import { sungRanges, type TimeRange } from './model';

/** Changes this far from where a voice sings cannot be heard in its conversion. */
const REUSE_MARGIN_SECONDS = 6;
const MIN_BPM = 20;
const MAX_BPM = 400;

export interface ConversionJob {
  scope: string;
  trackId: string;
  key: string;
  samples: Float32Array;
  sampleRate: number;
  modelKey: string;
  hints: RegionHints;
}

export interface HintInputs {
  /** The render's source key, else the lead file's asset id, else the analysis id. */
  layoutBase: string;
  trackId: string;
  markers: readonly SongMarker[];
  chords: readonly SongChord[];
  quantization: QuantizationSettings | null | undefined;
  notes: readonly { startSeconds: number; endSeconds: number }[];
  duration: number;
}

/** Finite times inside the voice, to the millisecond, each once, in order. */
function timeList(times: readonly number[], duration: number): number[] {
  const kept = times
    .filter((time) => Number.isFinite(time) && time >= 0 && time <= duration)
    .map((time) => Math.round(time * 1000) / 1000);
  return [...new Set(kept)].sort((a, b) => a - b);
}

/** The beat times of the settings' grid, whether or not quantization is switched on. */
function beatGuides(quantization: QuantizationSettings | null | undefined, duration: number): number[] {
  if (quantization === null || quantization === undefined) return [];
  const { bpm, phaseSeconds } = quantization;
  if (!Number.isFinite(bpm) || bpm < MIN_BPM || bpm > MAX_BPM || !Number.isFinite(phaseSeconds)) return [];
  const beat = 60 / bpm;
  const beats: number[] = [];
  for (let n = Math.ceil((-phaseSeconds * bpm) / 60); n * beat + phaseSeconds < duration; n += 1) {
    beats.push(n * beat + phaseSeconds);
  }
  return beats;
}

export function regionHints(inputs: HintInputs): RegionHints {
  const { duration } = inputs;
  return {
    layoutKey: `${inputs.layoutBase}|${inputs.trackId}`,
    markers: timeList(inputs.markers.map((marker) => marker.seconds), duration),
    chords: timeList(inputs.chords.flatMap((chord) => [chord.start, chord.end]), duration),
    guides: timeList(beatGuides(inputs.quantization, duration), duration),
    notes: inputs.notes
      .filter((note) => note.startSeconds >= 0 && note.endSeconds <= duration && note.endSeconds > note.startSeconds)
      .map((note) => [note.startSeconds, note.endSeconds] as [number, number]),
  };
}

/** True when the samples agree wherever the voice sings, widened by the reuse margin. */
export function sameWhereSung(
  a: Float32Array,
  b: Float32Array,
  ranges: readonly TimeRange[] | null,
  sampleRate: number,
): boolean {
  if (a.length !== b.length) return false;
  const spans = ranges === null
    ? [{ from: 0, to: a.length }]
    : ranges.map((range) => ({
        from: Math.max(0, Math.round((range.start - REUSE_MARGIN_SECONDS) * sampleRate)),
        to: Math.min(a.length, Math.round((range.end + REUSE_MARGIN_SECONDS) * sampleRate)),
      }));
  for (const { from, to } of spans) {
    for (let k = from; k < to; k += 1) if (a[k] !== b[k]) return false;
  }
  return true;
}

export interface JobChoice {
  scope: string;
  trackId: string;
  modelKey: string;
  voiceKey: string;
  /** The voice's samples, "failed", or null while it is still coming. */
  voice: Float32Array | 'failed' | null;
  sampleRate: number;
  markers: readonly SongMarker[];
  offSections: readonly string[];
  hints: () => RegionHints;
}

/**
 * The job of one converted voice: the previous one while the voice is still coming, or when
 * nothing changed where the voice sings; none after a failed voice.
 */
export function conversionJob(previous: ConversionJob | null, choice: JobChoice): ConversionJob | null {
  const same =
    previous !== null &&
    previous.scope === choice.scope &&
    previous.trackId === choice.trackId &&
    previous.modelKey === choice.modelKey;
  if (choice.voice === null) return same ? previous : null;
  if (choice.voice === 'failed') return null;
  const samples = choice.voice;
  const ranges = sungRanges(choice.markers, choice.offSections, samples.length / choice.sampleRate);
  if (same && sameWhereSung(previous.samples, samples, ranges, choice.sampleRate)) return previous;
  return {
    scope: choice.scope,
    trackId: choice.trackId,
    key: [choice.voiceKey, choice.trackId, choice.modelKey].join('|'),
    samples,
    sampleRate: choice.sampleRate,
    modelKey: choice.modelKey,
    hints: choice.hints(),
  };
}
