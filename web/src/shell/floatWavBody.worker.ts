// Writes a request frame with float WAVs (`floatWavFrame`) and hands it back as a blob, off the
// page's main thread: interleaving a song's samples there holds it for seconds, and fetch takes a
// ready blob at once. The frame is written a piece at a time into one small buffer and each piece
// made a blob of its own at once: the browser takes each piece in while the next is written, so
// the whole blob is ready for the upload soon after its last piece, and no song-sized array of
// fresh memory is filled here first.
import { floatWavFramePieces, type FloatAudio } from '../domain/audio/rawBodies';

export interface FloatWavBodyRequest {
  record: unknown;
  audio: FloatAudio;
  key?: FloatAudio;
}

/** Bytes of the frame written into each piece. */
const PIECE_BYTES = 4 << 20;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<FloatWavBodyRequest>) => void) | null;
  postMessage(message: Blob): void;
  close(): void;
};

scope.onmessage = (event) => {
  const { record, audio, key } = event.data;
  // A blob copies the bytes it is made of: the buffer may be written again once it is made.
  const pieces: Blob[] = [];
  floatWavFramePieces(record, audio, key, PIECE_BYTES, (piece) => pieces.push(new Blob([piece as Uint8Array<ArrayBuffer>])));
  scope.postMessage(new Blob(pieces));
  scope.close();
};
