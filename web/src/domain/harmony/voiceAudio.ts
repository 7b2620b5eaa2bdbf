// The samples of a harmony voice on their way to playback: mono, fitted to the lead, gated to
// where the voice sings, and summed into the stereo harmony bus for the export.
import { fitLength } from '../audio/channels';
import { inOneGo, type FrameSlicer } from '../audio/frameSlicer';
import { peakOf, waveformPeaks } from '../audio/peaks';
import { gateToRanges, panGains, panMono, type TimeRange } from './model';

export type { FrameSlicer };

export interface Peak {
  min: number;
  max: number;
}

const PEAK_COLUMNS = 1200;

/** The average of the channels; one channel is returned as it is. */
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  if (channels.length === 1) return channels[0]!;
  const length = channels[0]?.length ?? 0;
  const mono = new Float32Array(length);
  for (const channel of channels) {
    for (let k = 0; k < length; k += 1) mono[k]! += channel[k]! / channels.length;
  }
  return mono;
}

/** Min/max columns of the samples; non-finite samples count as silence. */
export function voicePeaks(samples: Float32Array, columns: number = PEAK_COLUMNS): Peak[] {
  return waveformPeaks(samples, columns);
}

interface VoiceAudio<B> {
  samples: Float32Array;
  buffer: B | null;
  peak: number;
  peaks: Peak[];
}

interface CachedVoice<B> {
  scope: string;
  raw: Float32Array;
  sampleRate: number;
  ranges: string;
  audio: VoiceAudio<B>;
}

/** The gated audio of each track, kept while only samples outside where it sings change. */
export type VoiceBufferCache<B> = Map<string, CachedVoice<B>>;

function equalInside(a: Float32Array, b: Float32Array, ranges: readonly TimeRange[] | null, rate: number): boolean {
  if (a.length !== b.length) return false;
  const spans = ranges === null ? [{ from: 0, to: a.length }] : ranges.map((range) => ({
    from: Math.max(0, Math.round(range.start * rate)),
    to: Math.min(a.length, Math.round(range.end * rate)),
  }));
  for (const { from, to } of spans) {
    for (let k = from; k < to; k += 1) if (a[k] !== b[k]) return false;
  }
  return true;
}

/** The voice's gated audio from the cache, or made and stored when its inputs changed. */
export function cachedVoiceAudio<B>(
  cache: VoiceBufferCache<B>,
  trackId: string,
  scope: string,
  raw: Float32Array,
  sampleRate: number,
  ranges: readonly TimeRange[] | null,
  makeBuffer: (samples: Float32Array, sampleRate: number) => B | null,
  samplesOf?: (buffer: B) => Float32Array,
): VoiceAudio<B> {
  const rangesText = JSON.stringify(ranges);
  const stored = cache.get(trackId);
  if (
    stored !== undefined &&
    stored.scope === scope &&
    stored.sampleRate === sampleRate &&
    stored.ranges === rangesText &&
    (stored.raw === raw || equalInside(stored.raw, raw, ranges, sampleRate))
  ) {
    return stored.audio;
  }
  const gated = ranges === null ? raw : gateToRanges([raw], sampleRate, ranges)[0]!;
  const buffer = makeBuffer(gated, sampleRate);
  // The buffer holds its own copy of the samples: handing out that copy keeps the voice's
  // playable audio in memory once.
  const own = buffer !== null && samplesOf !== undefined ? samplesOf(buffer) : null;
  const samples = own !== null && own.length === gated.length ? own : gated;
  const audio: VoiceAudio<B> = {
    samples,
    buffer,
    // An indexed loop: for…of over a song-length typed array is several times slower.
    peak: peakOf([samples]),
    peaks: voicePeaks(samples),
  };
  cache.set(trackId, { scope, raw, sampleRate, ranges: rangesText, audio });
  return audio;
}

/** A chain run over a block of channels; it may answer with one channel for both sides. */
type ChainRun = (channels: Float32Array[]) => Promise<Float32Array[]>;

interface BusVoice {
  samples: Float32Array;
  pan: number;
  gain: number;
  chain?: ChainRun;
}

// The panned copy a chain needs; a voice without a chain is added from its samples directly.
async function processVoice(voice: BusVoice, chain: ChainRun, length: number): Promise<Float32Array[]> {
  return chain(panMono(fitLength(voice.samples, length), voice.pan));
}

/**
 * Adds a mono voice panned by equal power, times its gain: sample for sample what adding its
 * panned copy gives (the panned sample is rounded to a float first, as the copy stores it),
 * without making a song-length copy per voice.
 */
function addPannedVoice(sum: readonly Float32Array[], { samples, pan, gain }: BusVoice, from: number, to: number): void {
  panGains(pan).forEach((side, index) => {
    const target = sum[index]!;
    const count = Math.min(to, samples.length);
    for (let k = from; k < count; k += 1) target[k]! += Math.fround(samples[k]! * side) * gain;
  });
}

function addChannels(sum: readonly Float32Array[], channels: readonly Float32Array[], gain: number, from: number, to: number): void {
  for (let side = 0; side < 2; side += 1) {
    const source = channels[side] ?? channels[0];
    if (source === undefined) continue;
    const target = sum[side]!;
    const count = Math.min(to, source.length);
    for (let k = from; k < count; k += 1) target[k]! += source[k]! * gain;
  }
}

/**
 * The stereo sum of the voices through their chains, then through the bus chain. Chains run two
 * at a time, which keeps the plug-in host busy without opening a stream per voice at once; the
 * voices are added in their own order whatever order their chains finish in, each in the pieces
 * `slices` cuts.
 */
export async function sumHarmonyBus(
  length: number,
  voices: readonly BusVoice[],
  busChain?: ChainRun,
  slices: FrameSlicer = inOneGo,
): Promise<Float32Array[]> {
  const sum = [new Float32Array(length), new Float32Array(length)];
  for (let index = 0; index < voices.length; index += 2) {
    const pair = voices.slice(index, index + 2);
    const settled = await Promise.allSettled(
      pair.map((voice) => (voice.chain === undefined ? Promise.resolve(null) : processVoice(voice, voice.chain, length))),
    );
    const failed = settled.find((outcome) => outcome.status === 'rejected');
    if (failed !== undefined) throw failed.reason;
    // Voice by voice, each over the whole song before the next: every sample adds the voices in
    // their order, however the frames are cut into pieces.
    for (const [offset, outcome] of settled.entries()) {
      const voice = pair[offset]!;
      const channels = (outcome as PromiseFulfilledResult<Float32Array[] | null>).value;
      await slices(length, (from, to) =>
        channels === null ? addPannedVoice(sum, voice, from, to) : addChannels(sum, channels, voice.gain, from, to),
      );
    }
  }
  return busChain === undefined ? sum : busChain(sum);
}
