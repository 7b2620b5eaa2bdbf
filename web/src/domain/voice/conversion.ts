// The voice-conversion path of the harmony renderer, without React: which harmonies are
// converted (one entry each), when a finished conversion still serves, how one job runs, and what
// each harmony's voice view reports.
import { floatWav } from '../audio/rawBodies';
import type { RegionHints, RvcProgress, RvcStatus } from './records';
import type { RvcJobResult } from './rvcJobRunner';

/** Audio around a sung span that still counts as part of it when deciding to convert again. */
export const SUNG_MARGIN_SECONDS = 6;

export const NEEDS_ORIGINAL_SETUP =
  'This voice needs its original RVC setup. Connect it, or select the connected voice again.';
export const WRONG_SHAPE = 'RVC returned the wrong duration or channels.';

export interface ConversionEntry {
  /** Lead asset, analysis, rate, length, harmony and model: what the samples belong to. */
  scope: string;
  /** The job key: native voice key, harmony id and model key. */
  key: string;
  samples: Float32Array;
  sampleRate: number;
  modelKey: string;
  hints: RegionHints;
}

/** What the conversion path reads of one harmony. */
export interface ConversionHarmony {
  id: string;
  /** An imported harmony recording is never converted. */
  imported: boolean;
  choice: RvcStatus | undefined;
  /** The native voice in its voice-conversion form: its key and samples once rendered. */
  native: { key: string | null; samples: Float32Array | null; failed: boolean };
  /** Spans (seconds) between song markers where it sings; null when it sings everywhere. */
  sungSpans: readonly (readonly [number, number])[] | null;
}

export interface ConversionContext {
  leadAssetId: string | null;
  analysisId: string | null;
  sampleRate: number;
  /** The lead's length in samples. */
  leadLength: number;
  connected: RvcStatus | null;
  /** The hints for a harmony's voice of the given duration (see buildRvcHints). */
  hints: (harmony: ConversionHarmony, duration: number) => RegionHints;
}

export function conversionScope(context: ConversionContext, harmonyId: string, modelKey: string): string {
  return [
    context.leadAssetId ?? '',
    context.analysisId ?? '',
    context.sampleRate,
    context.leadLength,
    harmonyId,
    modelKey,
  ].join('|');
}

/** Whether two voices agree sample for sample inside every sung span widened by the margin. */
export function sameWhereSung(
  a: Float32Array,
  b: Float32Array,
  spans: ConversionHarmony['sungSpans'],
  sampleRate: number,
): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  const ranges = spans ?? [[0, a.length / sampleRate] as const];
  for (const [start, end] of ranges) {
    const from = Math.max(0, Math.floor((start - SUNG_MARGIN_SECONDS) * sampleRate));
    const to = Math.min(a.length, Math.ceil((end + SUNG_MARGIN_SECONDS) * sampleRate));
    for (let k = from; k < to; k += 1) {
      if (a[k] !== b[k]) return false;
    }
  }
  return true;
}

/**
 * The entries to convert, by harmony id. A harmony whose native voice has not changed where it
 * sings keeps its previous entry (key and samples), so it is not converted again.
 */
export function conversionEntries(
  harmonies: readonly ConversionHarmony[],
  context: ConversionContext,
  previous: ReadonlyMap<string, ConversionEntry>,
): Map<string, ConversionEntry> {
  const entries = new Map<string, ConversionEntry>();
  const connected = context.connected;
  if (connected === null) return entries;
  for (const harmony of harmonies) {
    if (harmony.imported || harmony.choice === undefined || harmony.choice.modelKey !== connected.modelKey) continue;
    const scope = conversionScope(context, harmony.id, harmony.choice.modelKey);
    const before = previous.get(harmony.id);
    const kept = before !== undefined && before.scope === scope ? before : undefined;
    const { key, samples, failed } = harmony.native;
    if (failed) continue;
    if (key === null || samples === null) {
      if (kept !== undefined) entries.set(harmony.id, kept);
      continue;
    }
    if (kept !== undefined && sameWhereSung(kept.samples, samples, harmony.sungSpans, context.sampleRate)) {
      entries.set(harmony.id, kept);
      continue;
    }
    entries.set(harmony.id, {
      scope,
      key: [key, harmony.id, harmony.choice.modelKey].join('|'),
      samples,
      sampleRate: context.sampleRate,
      modelKey: harmony.choice.modelKey,
      hints: context.hints(harmony, samples.length / context.sampleRate),
    });
  }
  return entries;
}

/** The job runner's wanted map: entries by job key, in harmony order. */
export function wantedJobs(entries: ReadonlyMap<string, ConversionEntry>): Map<string, ConversionEntry> {
  return new Map([...entries.values()].map((entry) => [entry.key, entry]));
}

export interface ConversionServices {
  rvcHarmony: (
    voice: Uint8Array,
    modelKey: string,
    signal: AbortSignal,
    hints: RegionHints,
    onProgress?: (progress: RvcProgress) => void,
  ) => Promise<Uint8Array>;
  /** The webview's audio decoder at the given rate: one array per channel. */
  decode: (bytes: Uint8Array, sampleRate: number) => Promise<Float32Array[]>;
}

/** One conversion job: the native samples out, the converted samples back, shape checked. */
export async function runConversion(
  entry: ConversionEntry,
  signal: AbortSignal,
  services: ConversionServices,
  onProgress: (progress: RvcProgress) => void,
): Promise<Float32Array> {
  const wav = floatWav([entry.samples], entry.sampleRate);
  const reply = await services.rvcHarmony(wav, entry.modelKey, signal, entry.hints, onProgress);
  const channels = await services.decode(reply, entry.sampleRate);
  const only = channels[0];
  if (channels.length !== 1 || only === undefined || only.length !== entry.samples.length) throw new Error(WRONG_SHAPE);
  return only;
}

/** The conversion fields of a harmony's voice view. */
export function conversionView(
  choiceMatchesConnected: boolean,
  result: RvcJobResult<Float32Array> | undefined,
  progress: RvcProgress | undefined,
): { rvcStatus: 'ready' | 'rendering' | 'error'; rvcError?: string; rvcProgress?: RvcProgress } {
  const withProgress = progress === undefined ? {} : { rvcProgress: progress };
  if (!choiceMatchesConnected) return { rvcStatus: 'error', rvcError: NEEDS_ORIGINAL_SETUP, ...withProgress };
  if (result !== undefined && 'error' in result) return { rvcStatus: 'error', rvcError: result.error, ...withProgress };
  if (result !== undefined) return { rvcStatus: 'ready', ...withProgress };
  return { rvcStatus: 'rendering', ...withProgress };
}
