// WAV files whose headers the back end's reader refuses as damaged ("The WAV header is damaged or
// uses an unsupported encoding."), each a tenth of a second of silent stereo with one fault in
// its header, for the page's readers and the browser tests alike.
import { writeWavHeader, type WavHeader } from './wavHeader';

const RATE = 48_000;
const FRAMES = 4_800;

/** A file of `header` over silent samples (one tenth of a second of stereo), then `fault` written into it. */
function faulty(header: Partial<WavHeader>, fault: (view: DataView, bytes: Uint8Array) => Uint8Array | void = () => {}): Uint8Array {
  const full: WavHeader = { channels: 2, sampleRate: RATE, bits: 16, tag: 1, extensible: false, dataBytes: 0, ...header };
  const dataBytes = FRAMES * full.channels * Math.ceil(full.bits / 8);
  const bytes = new Uint8Array((full.extensible ? 68 : 44) + dataBytes);
  writeWavHeader(bytes, { ...full, dataBytes });
  return fault(new DataView(bytes.buffer), bytes) ?? bytes;
}

/** The file with `size` bytes of its "fmt " chunk (declared and kept), the rest of the file after them. */
function formatOf(size: number, bytes: Uint8Array): Uint8Array {
  const out = new Uint8Array(bytes.length - 16 + size);
  out.set(bytes.subarray(0, 20 + Math.min(size, 16)));
  out.set(bytes.subarray(36), 20 + size);
  new DataView(out.buffer).setUint32(16, size, true);
  return out;
}

/** [what is wrong, the file] for every kind of damage the back end's header reader refuses. */
export const DAMAGED_WAVS: readonly (readonly [string, Uint8Array])[] = [
  ['24 valid bits in 16-bit containers', faulty({ extensible: true, bits: 16, valid: 24 })],
  ['32 valid bits in 24-bit containers', faulty({ extensible: true, bits: 24, valid: 32 })],
  ['floats of 24 valid bits in 32-bit containers', faulty({ extensible: true, bits: 32, tag: 3, valid: 24 })],
  ['20-bit extensible containers', faulty({ extensible: true, bits: 20 })],
  ['an extensible format chunk of 16 bytes', faulty({}, (view, bytes) => {
    view.setUint16(20, 0xfffe, true);
    return bytes;
  })],
  ['an extensible format of 8-bit samples whose extension is cut to 0 bytes', faulty({ extensible: true, bits: 8 }, (view) => view.setUint16(36, 0, true))],
  ['0 bits per sample', faulty({}, (view) => view.setUint16(34, 0, true))],
  ['a format chunk of 14 bytes', faulty({}, (_view, bytes) => formatOf(14, bytes))],
  ['a format chunk longer than the file', faulty({}, (view) => view.setUint32(16, 1 << 20, true))],
  ['its samples before the format chunk', faulty({}, (_view, bytes) => {
    const out = new Uint8Array(bytes.length);
    out.set(bytes.subarray(0, 12));
    out.set(bytes.subarray(36), 12);
    out.set(bytes.subarray(12, 36), bytes.length - 24);
    return out;
  })],
  ['no data chunk', faulty({}, (_view, bytes) => {
    bytes.set([0x4c, 0x49, 0x53, 0x54], 36);
    return bytes;
  })],
];
