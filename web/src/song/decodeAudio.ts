// Audio files into float channels and audio buffers at a given rate. A plain PCM or float WAV at
// that rate (every render, preview and harmony voice of the back end, and most recordings) is read
// directly, off the main thread when it is long; anything else goes to the webview's decoder,
// which also resamples.
import { readWavChannels, wavLayout, type WavLayout } from '../domain/audio/wavSamples';
import { askOnce, movableBytes } from '../workers/oneShot';
import type { WavDecodeReply, WavDecodeRequest } from '../workers/wavDecode.worker';

/** Files above this many bytes are read in a worker, so the page keeps drawing meanwhile. */
const WORKER_BYTES = 1 << 20;

export interface DecodeOptions {
  /** The least number of frames of the result; the rest is silence. */
  frames?: number;
  /** The caller hands the bytes over: they may be moved to a worker and left empty. */
  owned?: boolean;
}

function inWorker(bytes: Uint8Array, frames: number, owned: boolean): Promise<Float32Array[] | null> {
  const worker = new Worker(new URL('../workers/wavDecode.worker.ts', import.meta.url), { type: 'module', name: 'wavDecode' });
  const moved = movableBytes(bytes, owned);
  const request: WavDecodeRequest = { bytes: moved, frames };
  return askOnce<WavDecodeReply>(worker, request, [moved.buffer], 'The audio could not be read.').then((reply) =>
    reply === null ? null : reply.channels,
  );
}

/** The file's channels when it is a WAV this reader takes at `sampleRate`, else null. */
async function readDirectly(bytes: Uint8Array, sampleRate: number, options: DecodeOptions): Promise<Float32Array[] | null> {
  const layout: WavLayout | null = wavLayout(bytes);
  if (layout === null || layout.sampleRate !== sampleRate) return null;
  const frames = options.frames ?? 0;
  if (bytes.byteLength > WORKER_BYTES && typeof Worker !== 'undefined') return inWorker(bytes, frames, options.owned === true);
  return readWavChannels(bytes, layout, frames);
}

function padded(channels: Float32Array[], frames: number): Float32Array[] {
  return channels.map((channel) => {
    if (channel.length >= frames) return channel;
    const longer = new Float32Array(frames);
    longer.set(channel);
    return longer;
  });
}

/** The file's channels at `sampleRate`, each at least `frames` long. */
export async function decodeChannels(bytes: Uint8Array, sampleRate: number, options: DecodeOptions = {}): Promise<Float32Array[]> {
  const direct = await readDirectly(bytes, sampleRate, options);
  if (direct !== null) return direct;
  const Context = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
  if (Context === undefined) throw new Error('No audio decoder');
  const buffer = await new Context(1, 1, sampleRate).decodeAudioData(bytes.slice().buffer);
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, channel) => buffer.getChannelData(channel));
  return padded(channels, options.frames ?? 0);
}

/** A buffer of ceil(length × rate) frames with the samples and silence after; a long one is kept. */
export function padToDuration(buffer: AudioBuffer, seconds: number): AudioBuffer {
  return padToFrames(buffer, Math.ceil(seconds * buffer.sampleRate));
}

function padToFrames(buffer: AudioBuffer, frames: number): AudioBuffer {
  if (buffer.length >= frames) return buffer;
  const longer = new AudioBuffer({ numberOfChannels: buffer.numberOfChannels, length: frames, sampleRate: buffer.sampleRate });
  for (let c = 0; c < buffer.numberOfChannels; c += 1) longer.copyToChannel(buffer.getChannelData(c) as Float32Array<ArrayBuffer>, c);
  return longer;
}

/** The file as an audio buffer at the context's rate, at least `frames` long. */
export async function decodeBuffer(context: BaseAudioContext, bytes: Uint8Array, options: DecodeOptions = {}): Promise<AudioBuffer> {
  const direct = await readDirectly(bytes, context.sampleRate, options);
  if (direct === null) {
    const decoded = await context.decodeAudioData(bytes.slice().buffer);
    return padToFrames(decoded, options.frames ?? 0);
  }
  const length = Math.max(1, direct[0]?.length ?? 0);
  const buffer = new AudioBuffer({ numberOfChannels: direct.length, length, sampleRate: context.sampleRate });
  direct.forEach((channel, index) => buffer.copyToChannel(channel as Float32Array<ArrayBuffer>, index));
  return buffer;
}
