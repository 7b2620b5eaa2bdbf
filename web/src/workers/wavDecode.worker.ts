// Reads a WAV's samples off the page's main thread: the file's bytes in (transferred), one float
// array per channel back (transferred), or null when the file is not a plain PCM or float WAV.
import { readWavChannels, wavLayout } from '../domain/audio/wavSamples';

export interface WavDecodeRequest {
  bytes: Uint8Array;
  /** The least number of frames each channel must have; the rest is silence. */
  frames: number;
}

export type WavDecodeReply = { sampleRate: number; channels: Float32Array[] } | null;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<WavDecodeRequest>) => void) | null;
  postMessage(message: WavDecodeReply, transfer?: Transferable[]): void;
  close(): void;
};

scope.onmessage = (event) => {
  const { bytes, frames } = event.data;
  const layout = wavLayout(bytes);
  if (layout === null) {
    scope.postMessage(null);
  } else {
    const channels = readWavChannels(bytes, layout, frames);
    scope.postMessage({ sampleRate: layout.sampleRate, channels }, channels.map((channel) => channel.buffer));
  }
  // One file per worker: nothing is kept for a second message.
  scope.close();
};
