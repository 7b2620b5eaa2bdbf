// A raw request body as fetch takes it: a small one as it is, a song-sized one as a blob made
// in a worker, so that sending it leaves the page's main thread free.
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
export async function requestBody(bytes: Uint8Array, owned = false): Promise<BodyInit> {
  if (bytes.byteLength < BLOB_BYTES || typeof Worker === 'undefined') return bytes as Uint8Array<ArrayBuffer>;
  return blobInWorker(movableBytes(bytes, owned));
}
