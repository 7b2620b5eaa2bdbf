// A raw request body as the page's fetch takes it. Chromium (serve mode) sends a blob about twice
// as fast as the same bytes in an array, so there every body is a blob. The window's WebKitGTK dies
// in its scheme handler when it reads a blob body, so there every body is bytes, and a song-sized
// one is sent from a worker (sendElsewhere.ts): fetch copies an array body on the thread that
// calls it, about 2 ms a megabyte. Either way a song-sized body is made in a worker, so that
// making it leaves the page's main thread free.
import { joinedBytes } from '../domain/audio/bytes';
import { floatWavFrame, type FloatAudio } from '../domain/audio/rawBodies';
import type { FloatWavBodyRequest } from './floatWavBody.worker';
import type { JoinedBodyRequest } from './joinedBody.worker';
import { askOnce, fillsItsBuffer, movableBytes } from './oneShot';
import { copySliced, inSlices } from './slices';

/** How this page's fetch takes a raw body: decided once, by the shell it runs in. */
export type BodyForm = 'blob' | 'bytes';

/** A raw body ready for fetch: bytes always fill their own buffer, so they can be moved whole. */
export type RawBody = Blob | Uint8Array<ArrayBuffer>;

export function bodyForm(): BodyForm {
  return globalThis.__VARELUNE__?.kind === 'window' ? 'bytes' : 'blob';
}

/**
 * Bodies from this size on are made in a worker (and in the window sent from one): making one
 * copies the bytes, which for a song-sized body held the page's main thread. A smaller one is made
 * where it is, a copy no longer than the one fetch itself would make of the array.
 */
export const SONG_BYTES = 8 << 20;

/** Whether `body` is sent from a worker rather than from the thread that made it. */
export function sentElsewhere(body: unknown): body is Uint8Array<ArrayBuffer> {
  return body instanceof Uint8Array && body.byteLength >= SONG_BYTES;
}

/** One body of the parts in their order, made in a worker they are moved to. */
function joinedInWorker(parts: Uint8Array<ArrayBuffer>[], form: BodyForm): Promise<RawBody> {
  const worker = new Worker(new URL('./joinedBody.worker.ts', import.meta.url), { type: 'module', name: 'joinedBody' });
  // One entry per buffer: a buffer listed twice cannot be moved.
  const moved = Array.from(new Set(parts.map((part) => part.buffer)));
  const request: JoinedBodyRequest = { parts, form };
  return askOnce<RawBody>(worker, request, moved, 'The request could not be prepared.');
}

/** A copy of the bytes in a buffer of their own, made a piece at a time. */
async function bytesSliced(bytes: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  const copy = new Uint8Array(bytes.byteLength);
  await inSlices(bytes.byteLength, (from, to) => copy.set(bytes.subarray(from, to), from));
  return copy;
}

/**
 * Bytes as the window's fetch takes them, filling their own buffer. A song-sized body is moved to
 * the worker that sends it: the caller's own whole buffer when `owned`, else a copy made a piece
 * at a time, so the caller's bytes stay intact.
 */
async function windowBytes(bytes: Uint8Array | Blob, owned: boolean): Promise<Uint8Array<ArrayBuffer>> {
  if (bytes instanceof Blob) return new Uint8Array(await bytes.arrayBuffer());
  const whole = fillsItsBuffer(bytes);
  if (bytes.byteLength < SONG_BYTES) return whole ? (bytes as Uint8Array<ArrayBuffer>) : bytes.slice();
  return owned && whole ? (bytes as Uint8Array<ArrayBuffer>) : bytesSliced(bytes);
}

/**
 * `owned`: the bytes were made for this request alone and may be moved away (left empty);
 * others are copied first, so a caller's bytes (a staged backing stays in the song) stay intact.
 */
export async function requestBody(bytes: Uint8Array | Blob, owned = false): Promise<RawBody> {
  if (bodyForm() === 'bytes') return windowBytes(bytes, owned);
  if (bytes instanceof Blob) return bytes;
  if (bytes.byteLength < SONG_BYTES || typeof Worker === 'undefined') return new Blob([bytes as Uint8Array<ArrayBuffer>]);
  return joinedInWorker([movableBytes(bytes, owned)], 'blob');
}

/**
 * Parts made for one body alone (each its own whole buffer, left empty after), as the body in
 * their order: made where they are while small (one copy, as joining them into one array was); a
 * song-sized body's made in a worker, so that the page's main thread never copies them.
 */
export async function joinedBody(parts: readonly Uint8Array[]): Promise<RawBody> {
  const size = parts.reduce((sum, part) => sum + part.byteLength, 0);
  const form = bodyForm();
  if (size < SONG_BYTES || typeof Worker === 'undefined') {
    return form === 'blob' ? new Blob(parts as Uint8Array<ArrayBuffer>[]) : joinedBytes(parts);
  }
  return joinedInWorker(parts.map((part) => movableBytes(part, true)), form);
}

/** A channel that fills its whole buffer, not yet moved: it may go to the worker as it is. */
function movable(channel: FloatAudio['channels'][number], moved: readonly ArrayBuffer[]): channel is Float32Array<ArrayBuffer> {
  return channel instanceof Float32Array && fillsItsBuffer(channel) && !moved.includes(channel.buffer as ArrayBuffer);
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
 * `floatWavFrame` as a request body: a small one written here, a song-sized one written in a worker
 * in the form fetch takes. `handedOver`: the audio's channels (not the key's) were made for this
 * request alone and may be moved to the worker, left empty, instead of copied.
 */
export async function floatWavBody(record: unknown, audio: FloatAudio, key?: FloatAudio, handedOver = false): Promise<Uint8Array | RawBody> {
  if (sampleBytes(audio) + sampleBytes(key) < SONG_BYTES || typeof Worker === 'undefined') return floatWavFrame(record, audio, key);
  const moved: ArrayBuffer[] = [];
  const request: FloatWavBodyRequest = {
    form: bodyForm(),
    record,
    audio: await sentAudio(audio, moved, handedOver),
    ...(key === undefined ? {} : { key: await sentAudio(key, moved) }),
  };
  const worker = new Worker(new URL('./floatWavBody.worker.ts', import.meta.url), { type: 'module', name: 'floatWavBody' });
  return askOnce<RawBody>(worker, request, moved, 'The request could not be prepared.');
}
