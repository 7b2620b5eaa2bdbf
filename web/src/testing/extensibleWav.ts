// WAV files in the extensible form for the readers' tests: samples stored as given, in containers
// of `bits`, of which the header says `valid` carry the signal.

export const PCM_GUID = [0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

export interface ExtensibleForm {
  /** Bits of each sample's container: 8, 16, 24 or 32. */
  bits?: number;
  /** The header's valid bits (0: unset). */
  valid?: number;
  /** The sub-format GUID, PCM's unless said. */
  guid?: readonly number[];
}

/**
 * An extensible WAV (a 68-byte header) of interleaved `values`, each written as the container's
 * integer it is (the back end's render audio: 24 bits in 24).
 */
export function extensibleWav(channels: number, rate: number, values: readonly number[], form: ExtensibleForm = {}): Uint8Array {
  const bits = form.bits ?? 24;
  const width = bits / 8;
  const data = values.length * width;
  const bytes = new Uint8Array(68 + data + (data % 2));
  const view = new DataView(bytes.buffer);
  const ascii = (at: number, text: string) => [...text].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, bytes.length - 8, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 40, true);
  view.setUint16(20, 0xfffe, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * channels * width, true);
  view.setUint16(32, channels * width, true);
  view.setUint16(34, bits, true);
  view.setUint16(36, 22, true);
  view.setUint16(38, form.valid ?? bits, true);
  view.setUint32(40, channels === 1 ? 1 : 3, true);
  bytes.set(form.guid ?? PCM_GUID, 44);
  ascii(60, 'data');
  view.setUint32(64, data, true);
  values.forEach((value, i) => {
    for (let k = 0; k < width; k += 1) bytes[68 + width * i + k] = (value >> (8 * k)) & 0xff;
  });
  return bytes;
}
