// WAV files from 32-bit float channels: the export encoder's and the phone page's working copy.

export const FULL_SCALE_16 = 32767;
export const FULL_SCALE_24 = 8_388_607;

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

  const out = new Uint8Array(buffer);
  let at = 44;
  if (bits === 32) {
    for (let frame = 0; frame < frames; frame += 1) {
      for (let channel = 0; channel < count; channel += 1) {
        view.setFloat32(at, channels[channel]![frame]!, true);
        at += 4;
      }
    }
  } else if (bits === 16) {
    for (let frame = 0; frame < frames; frame += 1) {
      for (let channel = 0; channel < count; channel += 1) {
        const value = toInteger(channels[channel]![frame]!, FULL_SCALE_16);
        out[at] = value & 0xff;
        out[at + 1] = (value >> 8) & 0xff;
        at += 2;
      }
    }
  } else {
    for (let frame = 0; frame < frames; frame += 1) {
      for (let channel = 0; channel < count; channel += 1) {
        const value = toInteger(channels[channel]![frame]!, FULL_SCALE_24);
        out[at] = value & 0xff;
        out[at + 1] = (value >> 8) & 0xff;
        out[at + 2] = (value >> 16) & 0xff;
        at += 3;
      }
    }
  }
  return buffer;
}
