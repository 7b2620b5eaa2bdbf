// The one way the page hands a file to the webview's decoder (and its audio elements). The
// decoder misreads WAVs whose valid bits are fewer than their containers (`decoderMisreads`):
// such a file is decided by its header and handed over as the samples the page's reader finds in
// it, a plain float WAV at the file's own rate, so the webview resamples them as it resamples any
// other file. A WAV whose header is damaged (more valid bits than their containers, a "fmt " chunk
// cut short...) is refused as the back end refuses it: the decoder would play such a file as
// noise, or fail without a word. Every other file goes to it as it is.
import { floatCopyOf, hasFloatCopy } from '../domain/audio/floatCopy';
import { DAMAGED, DamagedWavHeader, decoderMisreads, readWavHeader } from '../domain/audio/wavSamples';
import { askOnce, movableBytes } from '../shell/oneShot';
import type { WavDecodeReply, WavDecodeRequest } from '../workers/wavDecode.worker';

/** Files above this many bytes are read in a worker, so the page keeps drawing meanwhile. */
export const WORKER_BYTES = 1 << 20;

/**
 * The reply of a new WAV-reading worker to `request` of `bytes`, moved to it when `owned` (the
 * caller gave them up), else copied.
 */
export function askWavWorker(bytes: Uint8Array, owned: boolean, request: Omit<WavDecodeRequest, 'bytes'>): Promise<WavDecodeReply> {
  const worker = new Worker(new URL('../workers/wavDecode.worker.ts', import.meta.url), { type: 'module', name: 'wavDecode' });
  const moved = movableBytes(bytes, owned);
  return askOnce<WavDecodeReply>(worker, { ...request, bytes: moved }, [moved.buffer], 'The audio could not be read.');
}

/**
 * What the webview is given for `bytes`: the file itself, or, for a WAV its decoder misreads, a
 * new plain float copy of its samples, made in a worker when the file is long (reading a
 * song-length file held the page for seconds). `owned`: the caller gives the bytes up. Rejects
 * with `DamagedWavHeader` for a WAV whose header is damaged.
 */
export async function bytesForWebview(bytes: Uint8Array, owned = false): Promise<Uint8Array> {
  const layout = readWavHeader(bytes);
  if (layout === DAMAGED) throw new DamagedWavHeader();
  if (!decoderMisreads(layout) || !hasFloatCopy(layout)) return bytes;
  if (bytes.byteLength <= WORKER_BYTES || typeof Worker === 'undefined') return floatCopyOf(bytes, layout);
  const reply = await askWavWorker(bytes, owned, { frames: 0, floatWav: true });
  if (reply === null || !('floatWav' in reply)) throw new Error('The audio could not be read.');
  return reply.floatWav;
}

/** The whole file decoded by the webview at the context's rate (see `bytesForWebview`). */
export async function decodeInWebview(context: BaseAudioContext, bytes: Uint8Array, owned = false): Promise<AudioBuffer> {
  const given = await bytesForWebview(bytes, owned);
  // The decoder takes its buffer away: a copy made for it is given whole, the caller's bytes copied.
  return context.decodeAudioData(given === bytes ? bytes.slice().buffer : (given.buffer as ArrayBuffer));
}
