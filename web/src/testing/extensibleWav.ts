// WAV files in the extensible form for the readers' tests: samples stored as given, in containers
// of `bits`, of which the header says `valid` carry the signal.
import { writeWavHeader } from './wavHeader';

export { PCM_GUID } from './wavHeader';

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
  const at = writeWavHeader(bytes, { channels, sampleRate: rate, bits, tag: 1, extensible: true, valid: form.valid, guid: form.guid, dataBytes: data });
  values.forEach((value, i) => {
    for (let k = 0; k < width; k += 1) bytes[at + width * i + k] = (value >> (8 * k)) & 0xff;
  });
  return bytes;
}
