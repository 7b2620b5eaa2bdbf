// WAV files from 32-bit float channels: the export encoder's and the phone page's working copy.

export const FULL_SCALE_16 = 32767;
const FULL_SCALE_24 = 8_388_607;

/** Clamped to −1…1, scaled, rounded half away from zero. */
export function toInteger(sample: number, fullScale: number): number {
  const clamped = sample > 1 ? 1 : sample < -1 ? -1 : sample;
  const scaled = clamped * fullScale;
  // NaN counts as silence rather than poisoning the file.
  if (scaled !== scaled) return 0;
  return (scaled < 0 ? -Math.round(-scaled) : Math.round(scaled)) | 0;
}

export function frameCount(channels: readonly Float32Array[]): number {
  return channels.length === 0 ? 0 : channels[0]!.length;
}

const HOST_IS_LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * Each channel's samples into its place in the interleaved frames, one channel at a time: a tight
 * loop over one source, where a frame-by-frame loop over every channel took seconds for a song.
 * The rounding is `toInteger`'s, written out: a float32 sample times a full scale below 2^24 is
 * exact in a double and stays exact with a half added, so truncating that rounds half away from
 * zero, and NaN truncates to 0.
 */
function writeIntegers(out: Uint8Array, channels: readonly Float32Array[], frames: number, bits: 16 | 24): void {
  const width = bits / 8;
  const stride = channels.length * width;
  const fullScale = bits === 16 ? FULL_SCALE_16 : FULL_SCALE_24;
  channels.forEach((source, channel) => {
    let at = 44 + channel * width;
    for (let frame = 0; frame < frames; frame += 1, at += stride) {
      const sample = source[frame]!;
      const scaled = (sample > 1 ? 1 : sample < -1 ? -1 : sample) * fullScale;
      const value = scaled < 0 ? (scaled - 0.5) | 0 : (scaled + 0.5) | 0;
      // Byte stores keep the low eight bits of the value, as two's complement.
      out[at] = value;
      out[at + 1] = value >> 8;
      if (width === 3) out[at + 2] = value >> 16;
    }
  });
}

function writeFloats(out: Uint8Array, channels: readonly Float32Array[], frames: number): void {
  const count = channels.length;
  if (HOST_IS_LITTLE_ENDIAN) {
    const samples = new Float32Array(out.buffer, 44, frames * count);
    channels.forEach((source, channel) => {
      for (let frame = 0, at = channel; frame < frames; frame += 1, at += count) samples[at] = source[frame]!;
    });
    return;
  }
  const view = new DataView(out.buffer);
  channels.forEach((source, channel) => {
    for (let frame = 0, at = 44 + channel * 4; frame < frames; frame += 1, at += count * 4) view.setFloat32(at, source[frame]!, true);
  });
}

/**
 * A canonical 44-byte header and the interleaved samples, in one buffer of the exact size: 16- or
 * 24-bit integers, or (bits 32) the 32-bit floats as they are.
 */
export function writeWav(channels: readonly Float32Array[], sampleRate: number, bits: 16 | 24 | 32): ArrayBuffer {
  const count = channels.length;
  if (count === 0) throw new Error('There is no audio to encode.');
  const frames = frameCount(channels);
  const bytesPerSample = bits / 8;
  const blockAlign = count * bytesPerSample;
  const dataBytes = frames * blockAlign;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i += 1) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, bits === 32 ? 3 : 1, true);
  view.setUint16(22, count, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, bits, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);

  if (bits === 32) writeFloats(new Uint8Array(buffer), channels, frames);
  else writeIntegers(new Uint8Array(buffer), channels, frames, bits);
  return buffer;
}
