// The phone page's working copy of a vocal: its loudest channel alone, resampled to 32 kHz by
// the webview, held as a 32-bit float WAV that the engine loads and the session file keeps.
import { loudestChannelIndex } from '../domain/backing/channels';
import { writeWav } from '../workers/wavFile';

const WORKING_RATE = 32_000;
export const MAX_FILE_BYTES = 134_217_728;
const MAX_SECONDS = 300;
export const FILE_TOO_LARGE = 'Choose a file smaller than 128 MB.';
const TOO_LONG = 'Phone edition supports vocals up to five minutes.';

/** The working copy's WAV: the 44-byte header, format 3 (32-bit float), one channel. */
export function workingCopyWav(samples: Float32Array): Uint8Array {
  return new Uint8Array(writeWav([samples], WORKING_RATE, 32));
}

/** The channel the working copy keeps: the loudest over every 16th sample, the first on a tie. */
export function workingChannel(channels: readonly Float32Array[]): number {
  return loudestChannelIndex(channels, 16);
}

/** What the import needs of the webview's audio: a decoder and an offline context. */
interface AudioTools {
  decode(bytes: ArrayBuffer): Promise<AudioBuffer>;
  offline(channels: number, frames: number, rate: number): OfflineAudioContext;
}

/** Decodes a chosen recording and makes its working copy; throws with the page's texts. */
export async function makeWorkingCopy(file: Blob, tools: AudioTools): Promise<Uint8Array> {
  if (file.size > MAX_FILE_BYTES) throw new Error(FILE_TOO_LARGE);
  const decoded = await tools.decode(await file.arrayBuffer());
  const seconds = decoded.duration;
  if (!(seconds > 0) || seconds > MAX_SECONDS) throw new Error(TOO_LONG);
  const channels = Array.from({ length: decoded.numberOfChannels }, (_, index) => decoded.getChannelData(index));
  const chosen = workingChannel(channels);
  const single = new AudioBuffer({ numberOfChannels: 1, length: decoded.length, sampleRate: decoded.sampleRate });
  single.copyToChannel(channels[chosen]!, 0);
  const offline = tools.offline(1, Math.ceil(seconds * WORKING_RATE), WORKING_RATE);
  const source = offline.createBufferSource();
  source.buffer = single;
  source.connect(offline.destination);
  source.start();
  const rendered = await offline.startRendering();
  return workingCopyWav(rendered.getChannelData(0));
}
