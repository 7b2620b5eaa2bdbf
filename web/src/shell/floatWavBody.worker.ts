// Writes a request frame with float WAVs (`floatWavFrame`) off the page's main thread, where
// interleaving a song's samples holds it for seconds, and hands it back in the form the page's
// fetch takes (requestBody.ts). As a blob, the frame is written a piece at a time into one small
// buffer and each piece made a blob of its own at once: the browser takes each piece in while the
// next is written, so the whole blob is ready for the upload soon after its last piece, and no
// song-sized array of fresh memory is filled here first. As bytes, it is written into one buffer
// of its final size and moved back.
import { floatWavFrame, floatWavFramePieces, type FloatAudio } from '../domain/audio/rawBodies';
import type { BodyForm } from './requestBody';

export interface FloatWavBodyRequest {
  record: unknown;
  audio: FloatAudio;
  key?: FloatAudio;
  form: BodyForm;
}

/** Bytes of the frame written into each piece. */
const PIECE_BYTES = 4 << 20;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<FloatWavBodyRequest>) => void) | null;
  postMessage(message: Blob | Uint8Array, transfer?: Transferable[]): void;
  close(): void;
};

scope.onmessage = (event) => {
  const { record, audio, key, form } = event.data;
  if (form === 'bytes') {
    const bytes = floatWavFrame(record, audio, key) as Uint8Array<ArrayBuffer>;
    scope.postMessage(bytes, [bytes.buffer]);
    scope.close();
    return;
  }
  // A blob copies the bytes it is made of: the buffer may be written again once it is made.
  const pieces: Blob[] = [];
  floatWavFramePieces(record, audio, key, PIECE_BYTES, (piece) => pieces.push(new Blob([piece as Uint8Array<ArrayBuffer>])));
  scope.postMessage(new Blob(pieces));
  scope.close();
};
