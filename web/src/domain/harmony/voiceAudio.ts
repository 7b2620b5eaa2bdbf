// The samples of a harmony voice on their way to playback: mono, fitted to the lead, gated to
// where the voice sings, and summed into the stereo harmony bus for the export.
import { fitLength } from '../audio/channels';
import { addsInBlocks, inOneGo, type FrameSlicer } from '../audio/frameSlicer';
import { peakOfSliced, waveformPeaksSliced } from '../audio/peaks';
import { addBothSides, gateSliced, panGains, panMono, type TimeRange } from './model';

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

export interface VoiceAudio<B> {
  samples: Float32Array;
  buffer: B | null;
  peak: number;
  peaks: Peak[];
}

/** What a voice's audio is made from: its samples, gated to the ranges where it sings (none: throughout). */
export interface VoiceAudioSource {
  scope: string;
  raw: Float32Array;
  sampleRate: number;
  ranges: readonly TimeRange[] | null;
}

export interface CachedVoice<B> {
  scope: string;
  // Not held: the samples belong to the voice's result, and a result let go must not stay in
  // memory beside the audio made from it. A later result is compared with the audio itself.
  source: WeakRef<Float32Array>;
  sampleRate: number;
  ranges: string;
  audio: VoiceAudio<B>;
}

/** The gated audio of each track, kept while only samples outside where it sings change. */
export type VoiceBufferCache<B> = Map<string, CachedVoice<B>>;

/** Where a voice's playable audio lives. */
export interface VoiceBuffers<B> {
  /** The one-channel buffer at that rate the samples already live in, if any. */
  owner(samples: Float32Array, sampleRate: number): B | null;
  /** A silent one-channel buffer of at least one frame, or null where none can be made. */
  blank(length: number, sampleRate: number): B | null;
  samplesOf(buffer: B): Float32Array;
}

function sameSetting<B>(stored: CachedVoice<B>, source: VoiceAudioSource): boolean {
  return stored.scope === source.scope && stored.sampleRate === source.sampleRate && stored.ranges === JSON.stringify(source.ranges);
}

/** The track's stored audio when it was made from this very array for the same scope, rate and ranges. */
export function storedVoiceAudio<B>(cache: VoiceBufferCache<B>, trackId: string, source: VoiceAudioSource): VoiceAudio<B> | null {
  const stored = cache.get(trackId);
  return stored !== undefined && stored.source.deref() === source.raw && sameSetting(stored, source) ? stored.audio : null;
}

/** Whether two arrays hold the same samples, compared in the pieces `slices` cuts. */
export async function sameSamples(a: Float32Array, b: Float32Array, slices: FrameSlicer): Promise<boolean> {
  if (a.length !== b.length) return false;
  let same = true;
  await slices(a.length, (from, to) => {
    for (let k = from; same && k < to; k += 1) same = a[k] === b[k];
  });
  return same;
}

/** Whether gating `raw` to the ranges gives `gated`, sample for sample. */
async function gatesTo(raw: Float32Array, gated: Float32Array, sampleRate: number, ranges: readonly TimeRange[] | null, slices: FrameSlicer): Promise<boolean> {
  if (ranges === null || raw.length !== gated.length) return sameSamples(raw, gated, slices);
  let same = true;
  await gateSliced(raw.length, sampleRate, ranges, slices, (from, to, gains) => {
    // Rounded as the gated array stores it.
    for (let k = from; same && k < to; k += 1) same = Math.fround(raw[k]! * gains[k - from]!) === gated[k];
  });
  return same;
}

async function gatedAudio<B>({ raw, sampleRate, ranges }: VoiceAudioSource, buffers: VoiceBuffers<B>, slices: FrameSlicer): Promise<VoiceAudio<B>> {
  // A voice heard throughout plays the buffer its samples arrived in, when they did.
  let buffer = ranges === null ? buffers.owner(raw, sampleRate) : null;
  let samples = raw;
  if (buffer === null) {
    buffer = buffers.blank(raw.length, sampleRate);
    const own = buffer === null ? null : buffers.samplesOf(buffer);
    // Written straight into the buffer: the voice's playable audio is held once. A buffer that
    // cannot hold the samples as they are (an empty voice has one silent frame) is not written.
    const target = own !== null && own.length === raw.length ? own : new Float32Array(raw.length);
    if (ranges === null) {
      await slices(raw.length, (from, to) => target.set(raw.subarray(from, to), from));
    } else {
      await gateSliced(raw.length, sampleRate, ranges, slices, (from, to, gains) => {
        for (let k = from; k < to; k += 1) target[k] = raw[k]! * gains[k - from]!;
      });
    }
    samples = target;
  }
  const peak = await peakOfSliced([samples], slices);
  // Non-finite samples count as silence in the columns.
  const peaks = await waveformPeaksSliced(samples, slices, PEAK_COLUMNS);
  return { samples, buffer, peak, peaks };
}

/**
 * The track's audio made from the source in the pieces `slices` cuts, as a cache entry to store:
 * the stored audio again when the source gates to the very same samples, else new audio.
 */
export async function prepareVoiceAudio<B>(
  stored: CachedVoice<B> | undefined,
  source: VoiceAudioSource,
  buffers: VoiceBuffers<B>,
  slices: FrameSlicer,
): Promise<CachedVoice<B>> {
  const reuse = stored !== undefined && sameSetting(stored, source) && (await gatesTo(source.raw, stored.audio.samples, source.sampleRate, source.ranges, slices));
  const audio = reuse ? stored.audio : await gatedAudio(source, buffers, slices);
  return { scope: source.scope, source: new WeakRef(source.raw), sampleRate: source.sampleRate, ranges: JSON.stringify(source.ranges), audio };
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
  addBothSides(sum, samples, panGains(pan), gain, 0, from, to);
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
  // The voices ready to add: those without a chain wait for the next voice through one, so that
  // a run of them is added in one pass over the song.
  let ready: Array<(from: number, to: number) => void> = [];
  const addReady = async () => {
    const adds = ready;
    ready = [];
    if (adds.length > 0) await slices(length, (from, to) => addsInBlocks(from, to, adds));
  };
  for (let index = 0; index < voices.length; index += 2) {
    const pair = voices.slice(index, index + 2);
    const settled = await Promise.allSettled(
      pair.map((voice) => (voice.chain === undefined ? Promise.resolve(null) : processVoice(voice, voice.chain, length))),
    );
    const failed = settled.find((outcome) => outcome.status === 'rejected');
    if (failed !== undefined) throw failed.reason;
    // Every sample adds the voices in their order, however the frames are cut into pieces.
    for (const [offset, outcome] of settled.entries()) {
      const voice = pair[offset]!;
      const channels = (outcome as PromiseFulfilledResult<Float32Array[] | null>).value;
      ready.push(channels === null ? (from, to) => addPannedVoice(sum, voice, from, to) : (from, to) => addChannels(sum, channels, voice.gain, from, to));
    }
    // A rendered voice is added before the next pair renders, so that it is not held meanwhile.
    if (settled.some((outcome) => (outcome as PromiseFulfilledResult<Float32Array[] | null>).value !== null)) await addReady();
  }
  await addReady();
  return busChain === undefined ? sum : busChain(sum);
}
