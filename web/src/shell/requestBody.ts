// A raw request body as fetch takes it: always a blob, which fetch sends about twice as fast as
// the same bytes in an array; a song-sized one made in a worker, so that sending it leaves the
// page's main thread free.
import { floatWavFrame, type FloatAudio } from '../domain/audio/rawBodies';
import type { FloatWavBodyRequest } from './floatWavBody.worker';
import { askOnce, movableBytes } from './oneShot';
import { copySliced } from './slices';

/**
 * Bodies from this size on are made a blob in a worker: making one copies the bytes, which for a
 * song-sized body held the page's main thread. A smaller one is made a blob where it is, a copy no
 * longer than the one fetch itself would make of the array.
 */
const BLOB_BYTES = 8 << 20;

/** One blob of the parts in their order, made in a worker they are moved to. */
function blobInWorker(parts: Uint8Array<ArrayBuffer>[]): Promise<Blob> {
  const worker = new Worker(new URL('./blobBody.worker.ts', import.meta.url), { type: 'module', name: 'blobBody' });
  // One entry per buffer: a buffer listed twice cannot be moved.
  const moved = Array.from(new Set(parts.map((part) => part.buffer)));
  return askOnce<Blob>(worker, parts, moved, 'The request could not be prepared.');
}

/**
 * `owned`: the bytes were made for this request alone and may be moved away (left empty);
 * others are copied first, so a caller's bytes (a staged backing stays in the song) stay intact.
 */
export async function requestBody(bytes: Uint8Array | Blob, owned = false): Promise<Blob> {
  if (bytes instanceof Blob) return bytes;
  if (bytes.byteLength < BLOB_BYTES || typeof Worker === 'undefined') return new Blob([bytes as Uint8Array<ArrayBuffer>]);
  return blobInWorker([movableBytes(bytes, owned)]);
}

/**
 * Parts made for one body alone (each its own whole buffer, left empty after), as the body in
 * their order: one blob of them, made where they are while small (one copy, as joining them into
 * one array was); a song-sized body's made in a worker, so that the page's main thread never
 * copies them and fetch copies nothing.
 */
export async function joinedBody(parts: readonly Uint8Array[]): Promise<Blob> {
  const size = parts.reduce((sum, part) => sum + part.byteLength, 0);
  if (size < BLOB_BYTES || typeof Worker === 'undefined') return new Blob(parts as Uint8Array<ArrayBuffer>[]);
  return blobInWorker(parts.map((part) => movableBytes(part, true)));
}

/** A channel that fills its whole buffer, not yet moved: it may go to the worker as it is. */
function movable(channel: FloatAudio['channels'][number], moved: readonly ArrayBuffer[]): channel is Float32Array<ArrayBuffer> {
  return (
    channel instanceof Float32Array &&
    channel.buffer instanceof ArrayBuffer &&
    channel.byteOffset === 0 &&
    channel.byteLength === channel.buffer.byteLength &&
    !moved.includes(channel.buffer)
  );
}

/**
 * Samples as the worker gets them: a copy of each channel, only its own samples (never the larger
 * buffer a view lies in) and as floats (as writing them into the WAV would round them), made in
 * slices of the page's time and then moved, so the caller keeps its own. A message that cloned a
 * song's samples would hold the page's thread for the whole copy. Channels `handedOver` (made for
 * this request alone) are moved as they are, left empty, where they fill their own buffers.
 */
async function sentAudio({ channels, sampleRate }: FloatAudio, moved: ArrayBuffer[], handedOver = false): Promise<FloatAudio> {
  const copies: Float32Array[] = [];
  for (const channel of channels) {
    const copy = handedOver && movable(channel, moved) ? channel : channel instanceof Float32Array ? await copySliced(channel) : Float32Array.from(channel);
    moved.push(copy.buffer as ArrayBuffer);
    copies.push(copy);
  }
  return { sampleRate, channels: copies };
}

/** Bytes of samples in float WAVs of this audio: the size that decides where the frame is written. */
function sampleBytes(audio: FloatAudio | undefined): number {
  return audio === undefined ? 0 : (audio.channels[0]?.length ?? 0) * Math.min(2, audio.channels.length) * 4;
}

/**
 * `floatWavFrame` as a request body: a small one written here, a song-sized one written and made a
 * blob in a worker. `handedOver`: the audio's channels (not the key's) were made for this request
 * alone and may be moved to the worker, left empty, instead of copied.
 */
export async function floatWavBody(record: unknown, audio: FloatAudio, key?: FloatAudio, handedOver = false): Promise<Uint8Array | Blob> {
  if (sampleBytes(audio) + sampleBytes(key) < BLOB_BYTES || typeof Worker === 'undefined') return floatWavFrame(record, audio, key);
  const moved: ArrayBuffer[] = [];
  const request: FloatWavBodyRequest = {
    record,
    audio: await sentAudio(audio, moved, handedOver),
    ...(key === undefined ? {} : { key: await sentAudio(key, moved) }),
  };
  const worker = new Worker(new URL('./floatWavBody.worker.ts', import.meta.url), { type: 'module', name: 'floatWavBody' });
  return askOnce<Blob>(worker, request, moved, 'The request could not be prepared.');
}
