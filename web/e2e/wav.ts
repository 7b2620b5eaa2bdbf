// Generated recordings for the browser tests: WAV files written from samples.
import { writeWavHeader } from '../src/testing/wavHeader';

/**
 * How a WAV file stores its samples: integers (8-bit unsigned, wider ones signed) or floats, in
 * containers of `bits`, of which the `valid` high bits are used (all of them unless said), in the
 * plain or the extensible header.
 */
export interface WavForm {
  float: boolean;
  bits: 8 | 16 | 24 | 32;
  valid?: number;
  extensible: boolean;
}

/** A WAV of the channels' samples in [−1, 1] (equal lengths) written in `form`. */
export function wavInForm(sampleRate: number, channels: readonly Float32Array[], form: WavForm): Buffer {
  const frames = channels[0]!.length;
  const width = form.bits / 8;
  const blockAlign = width * channels.length;
  const wav = Buffer.alloc((form.extensible ? 68 : 44) + frames * blockAlign);
  const dataAt = writeWavHeader(wav, {
    channels: channels.length, sampleRate, bits: form.bits, tag: form.float ? 3 : 1, extensible: form.extensible, valid: form.valid, dataBytes: frames * blockAlign,
  });
  const used = form.valid ?? form.bits;
  for (let frame = 0; frame < frames; frame += 1) {
    channels.forEach((samples, channel) => {
      const sample = Math.max(-1, Math.min(1, samples[frame]!));
      const at = dataAt + frame * blockAlign + channel * width;
      if (form.float) wav.writeFloatLE(sample, at);
      else if (form.bits === 8) wav.writeUInt8(Math.round(sample * 127) + 128, at);
      else {
        // The used bits are the high ones of the container.
        const value = Math.round(sample * (2 ** (used - 1) - 1)) * 2 ** (form.bits - used);
        wav.writeIntLE(value, at, width);
      }
    });
  }
  return wav;
}

/** A canonical 44-byte-header 16-bit WAV of the channels' samples in [−1, 1] (equal lengths). */
export function wav16(sampleRate: number, channels: readonly Float32Array[]): Buffer {
  return wavInForm(sampleRate, channels, { float: false, bits: 16, extensible: false });
}

/** A canonical 44-byte-header 16-bit mono WAV of `samples` in [−1, 1]. */
export function monoWav16(sampleRate: number, samples: Float32Array): Buffer {
  return wav16(sampleRate, [samples]);
}

/** A voice-like tone with a few harmonics at the phase given. */
export function voiced(phase: number): number {
  return Math.sin(phase) + 0.3 * Math.sin(2 * phase) + 0.15 * Math.sin(3 * phase);
}

/** The samples of a PCM (16, 24 or 32-bit) or 32-bit float WAV, one array per channel. */
export function readWav(bytes: Uint8Array): { sampleRate: number; channels: Float32Array[] } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (text(0) !== 'RIFF' || text(8) !== 'WAVE') throw new Error('Not a WAV file.');
  let format = 0;
  let count = 0;
  let sampleRate = 0;
  let bits = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = text(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      format = view.getUint16(body, true);
      count = view.getUint16(body + 2, true);
      sampleRate = view.getUint32(body + 4, true);
      bits = view.getUint16(body + 14, true);
    } else if (id === 'data') {
      const width = bits / 8;
      const frames = Math.floor(Math.min(size, bytes.length - body) / (width * count));
      const channels = Array.from({ length: count }, () => new Float32Array(frames));
      for (let frame = 0; frame < frames; frame += 1) {
        for (let channel = 0; channel < count; channel += 1) {
          const offset = body + (frame * count + channel) * width;
          channels[channel]![frame] =
            format === 3 ? view.getFloat32(offset, true)
              : bits === 16 ? view.getInt16(offset, true) / 32768
                : bits === 24 ? ((view.getUint8(offset) | (view.getUint8(offset + 1) << 8) | (view.getInt8(offset + 2) << 16)) / 8388608)
                  : view.getInt32(offset, true) / 2147483648;
        }
      }
      return { sampleRate, channels };
    }
    at = body + size + (size % 2);
  }
  throw new Error('The WAV file has no data.');
}
