// The header of a WAV file for the tests' writers: the plain form (a 16-byte "fmt " chunk) or the
// extensible one (40 bytes: valid bits, channel mask and sub-format GUID).

/** The sub-format GUID of PCM; a float's differs in its first byte (3), which is the format tag. */
export const PCM_GUID = [0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

const EXTENSIBLE_TAG = 0xfffe;

export interface WavHeader {
  channels: number;
  sampleRate: number;
  /** Bits of each sample's container. */
  bits: number;
  /** The format: 1 for integers, 3 for floats. */
  tag: 1 | 3;
  extensible: boolean;
  /** The extensible header's valid bits (0: unset); all of `bits` unless said. */
  valid?: number;
  /** The extensible header's sub-format GUID; the tag's own unless said. */
  guid?: readonly number[];
  /** Bytes of samples after the header. */
  dataBytes: number;
}

/**
 * Writes `header` at the start of `bytes`, the whole file (its RIFF size is the file's length);
 * returns where the samples start.
 */
export function writeWavHeader(bytes: Uint8Array, header: WavHeader): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (at: number, text: string) => [...text].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  const blockAlign = header.channels * (header.bits / 8);
  const fmtBytes = header.extensible ? 40 : 16;
  const dataAt = 20 + fmtBytes + 8;
  ascii(0, 'RIFF');
  view.setUint32(4, bytes.length - 8, true);
  ascii(8, 'WAVEfmt ');
  view.setUint32(16, fmtBytes, true);
  view.setUint16(20, header.extensible ? EXTENSIBLE_TAG : header.tag, true);
  view.setUint16(22, header.channels, true);
  view.setUint32(24, header.sampleRate, true);
  view.setUint32(28, header.sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, header.bits, true);
  if (header.extensible) {
    view.setUint16(36, 22, true);
    view.setUint16(38, header.valid ?? header.bits, true);
    // Front centre for one channel, front left and right for more.
    view.setUint32(40, header.channels === 1 ? 0x4 : 0x3, true);
    bytes.set(header.guid ?? [header.tag, ...PCM_GUID.slice(1)], 44);
  }
  ascii(dataAt - 8, 'data');
  view.setUint32(dataAt - 4, header.dataBytes, true);
  return dataAt;
}
