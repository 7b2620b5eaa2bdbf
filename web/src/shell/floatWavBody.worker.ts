// Writes a request frame with float WAVs (`floatWavFrame`) and hands it back as a blob, off the
// page's main thread: interleaving a song's samples there holds it for seconds, and fetch takes a
// ready blob at once.
import { floatWavFrame, type FloatAudio } from '../domain/audio/rawBodies';

export interface FloatWavBodyRequest {
  record: unknown;
  audio: FloatAudio;
  key?: FloatAudio;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<FloatWavBodyRequest>) => void) | null;
  postMessage(message: Blob): void;
  close(): void;
};

scope.onmessage = (event) => {
  const { record, audio, key } = event.data;
  scope.postMessage(new Blob([floatWavFrame(record, audio, key) as Uint8Array<ArrayBuffer>]));
  scope.close();
};
