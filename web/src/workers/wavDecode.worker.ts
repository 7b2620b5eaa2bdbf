// Reads a WAV's samples off the page's main thread: the file's bytes in (transferred), one float
// array per channel back (transferred), or null when the file is not a plain PCM or float WAV.
// Asked for a float WAV, it sends the samples back as one (`floatCopyOf`), for the webview's decoder.
import { floatCopyOf } from '../domain/audio/floatCopy';
import { readWavChannels, wavLayout } from '../domain/audio/wavSamples';

export interface WavDecodeRequest {
  bytes: Uint8Array;
  /** The least number of frames each channel must have; the rest is silence. */
  frames: number;
  /** The samples as a plain 32-bit float WAV at the file's own rate, not as channels. */
  floatWav?: boolean;
}

export type WavDecodeReply = { sampleRate: number; channels: Float32Array[] } | { floatWav: Uint8Array } | null;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<WavDecodeRequest>) => void) | null;
  postMessage(message: WavDecodeReply, transfer?: Transferable[]): void;
  close(): void;
};

scope.onmessage = (event) => {
  const { bytes, frames, floatWav } = event.data;
  const layout = wavLayout(bytes);
  if (layout === null) {
    scope.postMessage(null);
  } else if (floatWav === true) {
    const copy = floatCopyOf(bytes, layout);
    scope.postMessage({ floatWav: copy }, [copy.buffer]);
  } else {
    const channels = readWavChannels(bytes, layout, frames);
    scope.postMessage({ sampleRate: layout.sampleRate, channels }, channels.map((channel) => channel.buffer));
  }
  // One file per worker: nothing is kept for a second message.
  scope.close();
};
