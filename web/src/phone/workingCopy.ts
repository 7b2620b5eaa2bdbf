// The phone page's working copy of a vocal: its loudest channel alone, resampled to 32 kHz by
// the webview, held as a 32-bit float WAV that the engine loads and the session file keeps.

export const WORKING_RATE = 32_000;
export const MAX_FILE_BYTES = 134_217_728;
export const MAX_SECONDS = 300;
export const FILE_TOO_LARGE = 'Choose a file smaller than 128 MB.';
export const TOO_LONG = 'Phone edition supports vocals up to five minutes.';

/** The 44-byte header of a 32-bit float WAV, then the samples interleaved. */
export function floatWav(channels: readonly Float32Array[], rate: number): Uint8Array {
  const count = channels.length;
  const frames = count === 0 ? 0 : channels[0]!.length;
  const data = frames * count * 4;
  const out = new Uint8Array(44 + data);
  const view = new DataView(out.buffer);
  const text = (at: number, value: string) => {
    for (let i = 0; i < value.length; i += 1) out[at + i] = value.charCodeAt(i);
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 3, true);
  view.setUint16(22, count, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * count * 4, true);
  view.setUint16(32, count * 4, true);
  view.setUint16(34, 32, true);
  text(36, 'data');
  view.setUint32(40, data, true);
  for (let frame = 0; frame < frames; frame += 1) {
    for (let channel = 0; channel < count; channel += 1) {
      view.setFloat32(44 + (frame * count + channel) * 4, channels[channel]![frame]!, true);
    }
  }
  return out;
}

/** The channel with the most energy over every 16th sample; the first one on a tie. */
export function loudestChannel(channels: readonly Float32Array[]): number {
  let best = 0;
  let bestEnergy = -1;
  channels.forEach((samples, index) => {
    let energy = 0;
    for (let i = 0; i < samples.length; i += 16) energy += samples[i]! * samples[i]!;
    if (energy > bestEnergy) {
      best = index;
      bestEnergy = energy;
    }
  });
  return best;
}

/** What the import needs of the webview's audio: a decoder and an offline context. */
export interface AudioTools {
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
  const chosen = loudestChannel(channels);
  const single = new AudioBuffer({ numberOfChannels: 1, length: decoded.length, sampleRate: decoded.sampleRate });
  single.copyToChannel(channels[chosen]!, 0);
  const offline = tools.offline(1, Math.ceil(seconds * WORKING_RATE), WORKING_RATE);
  const source = offline.createBufferSource();
  source.buffer = single;
  source.connect(offline.destination);
  source.start();
  const rendered = await offline.startRendering();
  return floatWav([rendered.getChannelData(0)], WORKING_RATE);
}
