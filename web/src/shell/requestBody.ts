// A raw request body as fetch takes it: a small one as it is, a song-sized one as a blob made
// in a worker, so that sending it leaves the page's main thread free.
import { floatWavFrame, type FloatAudio } from '../domain/audio/rawBodies';
import type { FloatWavBodyRequest } from './floatWavBody.worker';
import { askOnce, movableBytes } from './oneShot';

/** Bodies from this size on go as a blob. */
const BLOB_BYTES = 8 << 20;

function blobInWorker(bytes: Uint8Array<ArrayBuffer>): Promise<Blob> {
  const worker = new Worker(new URL('./blobBody.worker.ts', import.meta.url), { type: 'module', name: 'blobBody' });
  return askOnce<Blob>(worker, bytes, [bytes.buffer], 'The request could not be prepared.');
}

/**
 * `owned`: the bytes were made for this request alone and may be moved away (left empty);
 * others are copied first, so a caller's bytes (a staged backing stays in the song) stay intact.
 */
export async function requestBody(bytes: Uint8Array | Blob, owned = false): Promise<BodyInit> {
  if (bytes instanceof Blob || bytes.byteLength < BLOB_BYTES || typeof Worker === 'undefined') return bytes as Uint8Array<ArrayBuffer>;
  return blobInWorker(movableBytes(bytes, owned));
}

/**
 * Samples as the worker gets them. A channel that is a whole buffer of floats is copied by the
 * message (the caller keeps its own); any other is copied here, only its own samples (never the
 * larger buffer a view lies in) and as floats (as writing them into the WAV would round them),
 * and that copy is moved.
 */
function sentAudio({ channels, sampleRate }: FloatAudio, moved: ArrayBuffer[]): FloatAudio {
  return {
    sampleRate,
    channels: channels.map((channel) => {
      if (channel instanceof Float32Array && channel.byteOffset === 0 && channel.byteLength === channel.buffer.byteLength) return channel;
      const copy = channel instanceof Float32Array ? channel.slice() : Float32Array.from(channel);
      moved.push(copy.buffer);
      return copy;
    }),
  };
}

/** Bytes of samples in float WAVs of this audio: the size that decides where the frame is written. */
function sampleBytes(audio: FloatAudio | undefined): number {
  return audio === undefined ? 0 : (audio.channels[0]?.length ?? 0) * Math.min(2, audio.channels.length) * 4;
}

/**
 * `floatWavFrame` as a request body: a small one written here, a song-sized one written and made a
 * blob in a worker.
 */
export async function floatWavBody(record: unknown, audio: FloatAudio, key?: FloatAudio): Promise<Uint8Array | Blob> {
  if (sampleBytes(audio) + sampleBytes(key) < BLOB_BYTES || typeof Worker === 'undefined') return floatWavFrame(record, audio, key);
  const worker = new Worker(new URL('./floatWavBody.worker.ts', import.meta.url), { type: 'module', name: 'floatWavBody' });
  const moved: ArrayBuffer[] = [];
  const request: FloatWavBodyRequest = { record, audio: sentAudio(audio, moved), ...(key === undefined ? {} : { key: sentAudio(key, moved) }) };
  return askOnce<Blob>(worker, request, moved, 'The request could not be prepared.');
}
