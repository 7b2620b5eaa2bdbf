// Plain PCM and float WAV files read straight into 32-bit float channels. Renders, previews and
// harmony voices arrive as 24-bit PCM and stored recordings as the intake's plain WAV; reading their
// samples directly costs one pass over the bytes, where the browser's general decoder takes many
// times longer on a long file. Anything else (another encoding, a truncated file) is left to it.

/** Where a WAV's samples lie and how they are written. */
export interface WavLayout {
  channels: number;
  sampleRate: number;
  /** Bits each sample is stored in: 16, 24 or 32 for integers; 32 or 64 for floats. */
  bits: number;
  /**
   * Bits that carry the signal, the high ones of each sample's `bits`: fewer only in an extensible
   * header (8 in 16, 16 in 24, 24 in 32...), whose padding bits below are zero.
   */
  validBits: number;
  float: boolean;
  /** Offset of the first sample in the file's bytes. */
  dataOffset: number;
  /** Frames in the bytes given (a file cut short holds fewer than its header declares). */
  frames: number;
  /** Frames the header declares. */
  declaredFrames: number;
}

const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;
// The tail of the sub-format GUID every plain WAVE format shares after its two-byte tag.
const GUID_TAIL = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

function ascii(bytes: Uint8Array, at: number, text: string): boolean {
  for (let i = 0; i < text.length; i += 1) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

/** The back end's refusal of a WAV whose header it cannot read, word for word. */
export const DAMAGED_WAV_HEADER = 'The WAV header is damaged or uses an unsupported encoding.';

/** A WAV whose header the page's reader refuses as damaged: it is never handed to the webview's decoder. */
export class DamagedWavHeader extends Error {
  constructor() {
    super(DAMAGED_WAV_HEADER);
    this.name = 'DamagedWavHeader';
  }
}

/** What a failed decode says: a damaged WAV header the back end's sentence, any other failure `otherwise`. */
export function decodeFailureMessage(failure: unknown, otherwise: string): string {
  return failure instanceof DamagedWavHeader ? failure.message : otherwise;
}

/** Whether an extensible "fmt " chunk's sub-format is one of the plain WAVE formats (its tag in front). */
function plainSubformat(bytes: Uint8Array, body: number): boolean {
  return GUID_TAIL.every((value, i) => bytes[body + 26 + i] === value);
}

/** A header `readWavHeader` refuses as damaged. */
export const DAMAGED = 'damaged';

/**
 * Whether a "fmt " chunk this reader does not read is damaged, as the back end's reader judges one:
 * no bits per sample, or an extensible form cut short, with a container of a fractional number of
 * bytes, with more valid bits than its container, or of floats with fewer. Another encoding (a
 * format tag or sub-format this reader leaves to the webview's decoder) is not damage.
 */
function damagedFormat(view: DataView, bytes: Uint8Array, body: number, size: number): boolean {
  const bits = view.getUint16(body + 14, true);
  if (bits === 0) return true;
  if (view.getUint16(body, true) !== EXTENSIBLE) return false;
  if (size < 40 || view.getUint16(body + 16, true) < 22 || bits % 8 !== 0) return true;
  const validBits = view.getUint16(body + 18, true) || bits;
  if (validBits > bits) return true;
  return plainSubformat(bytes, body) && view.getUint16(body + 24, true) === FLOAT && validBits !== bits;
}

/**
 * What this reader makes of a RIFF/WAVE file: the layout of its integer or float samples, DAMAGED
 * for a header the back end refuses as damaged (a "fmt " chunk cut short or broken, no "fmt "
 * before the "data" chunk, no "data" chunk at all), or null for anything else (not a WAV, another
 * encoding). Only a whole file can be judged: the first bytes of a sound one may lack its "data"
 * chunk yet.
 */
export function readWavHeader(bytes: Uint8Array): WavLayout | typeof DAMAGED | null {
  if (bytes.length < 12 || !ascii(bytes, 0, 'RIFF') || !ascii(bytes, 8, 'WAVE')) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let format: Omit<WavLayout, 'dataOffset' | 'frames' | 'declaredFrames'> | null = null;
  let blockAlign = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (ascii(bytes, at, 'fmt ')) {
      if (size < 16 || body + size > bytes.length) return DAMAGED;
      let tag = view.getUint16(body, true);
      const channels = view.getUint16(body + 2, true);
      const sampleRate = view.getUint32(body + 4, true);
      blockAlign = view.getUint16(body + 12, true);
      const bits = view.getUint16(body + 14, true);
      let validBits = bits;
      if (tag === EXTENSIBLE) {
        // The sub-format's tag; 0 (none) for a header cut short or another sub-format.
        tag = size >= 40 && plainSubformat(bytes, body) ? view.getUint16(body + 24, true) : 0;
        // Some writers leave the valid bits unset when every bit is valid.
        if (size >= 40) validBits = view.getUint16(body + 18, true) || bits;
      }
      const float = tag === FLOAT;
      const known = float ? (bits === 32 || bits === 64) && validBits === bits : tag === PCM && (bits === 16 || bits === 24 || bits === 32) && validBits <= bits;
      if (!known || channels < 1 || sampleRate < 1 || blockAlign !== channels * (bits / 8)) {
        return damagedFormat(view, bytes, body, size) ? DAMAGED : null;
      }
      format = { channels, sampleRate, bits, validBits, float };
    } else if (ascii(bytes, at, 'data')) {
      if (format === null) return DAMAGED;
      // A data size larger than the file (a recorder that never finished its header) reads what is there.
      const length = Math.min(size, bytes.length - body);
      return { ...format, dataOffset: body, frames: Math.floor(length / blockAlign), declaredFrames: Math.floor(size / blockAlign) };
    }
    at = body + size + (size % 2);
  }
  return DAMAGED;
}

/** The layout of a RIFF/WAVE file of integer or float samples, or null for anything else. */
export function wavLayout(bytes: Uint8Array): WavLayout | null {
  const header = readWavHeader(bytes);
  return header === DAMAGED ? null : header;
}

/**
 * Whether the webview's decoder would misread a WAV of this layout, so that the page's reader must
 * read its samples first: with fewer valid bits than their containers, it reads the data as packed
 * samples of the valid width (a file several times too long, of noise), or refuses it (24 in 32).
 * The page's reader reads such samples whole, which is their value as the padding below is zero.
 */
export function decoderMisreads(layout: WavLayout | null): layout is WavLayout {
  return layout !== null && layout.validBits < layout.bits;
}

// The browser's decoder maps each sign's whole range of 16-bit samples onto ±1 (a positive value
// over 32767, a negative one over 32768, in 32-bit floats); the page's tracks keep exactly the
// samples it gave them. Wider integers come out over 2^(bits − 1) there too.
const POSITIVE_16 = Math.fround(1 / 32_767);

/**
 * Reads the samples of `layout` from `bytes` into one array per channel of at least `frames`
 * frames (the rest silent), scaled as the browser's decoder scales them.
 */
export function readWavChannels(bytes: Uint8Array, layout: WavLayout, frames = layout.frames): Float32Array[] {
  const out = Array.from({ length: layout.channels }, () => new Float32Array(Math.max(frames, layout.frames)));
  readWavFrames(bytes, layout.dataOffset, layout, out, 0, layout.frames);
  return out;
}

/**
 * Reads `count` whole frames of `layout` from `bytes`, the first at byte `at`, into `into` (one
 * array per channel) from frame `to` on, scaled as `readWavChannels` scales them; returns the
 * largest absolute sample read.
 */
export function readWavFrames(bytes: Uint8Array, at: number, layout: WavLayout, into: Float32Array[], to: number, count: number): number {
  const { channels, bits, float } = layout;
  const width = bits / 8;
  const step = channels * width;
  const end = to + count;
  let peak = 0;
  for (let c = 0; c < channels; c += 1) {
    const channel = into[c]!;
    let from = at + c * width;
    let high = 0;
    let low = 0;
    if (!float && bits === 24) {
      for (let i = to; i < end; i += 1, from += step) {
        const value = (bytes[from]! | (bytes[from + 1]! << 8) | (bytes[from + 2]! << 24 >> 8)) / 8_388_608;
        channel[i] = value;
        if (value > high) high = value;
        else if (value < low) low = value;
      }
    } else if (!float && bits === 16) {
      for (let i = to; i < end; i += 1, from += step) {
        const sample = bytes[from]! | (bytes[from + 1]! << 24 >> 16);
        const value = sample < 0 ? sample / 32_768 : sample * POSITIVE_16;
        channel[i] = value;
        if (value > high) high = value;
        else if (value < low) low = value;
      }
    } else {
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      for (let i = to; i < end; i += 1, from += step) {
        channel[i] = float ? (bits === 32 ? view.getFloat32(from, true) : view.getFloat64(from, true)) : view.getInt32(from, true) / 2_147_483_648;
        const value = channel[i]!;
        if (value > high) high = value;
        else if (value < low) low = value;
      }
    }
    peak = Math.max(peak, high, -low);
  }
  // The samples are kept as 32-bit floats; rounding keeps the order, so this is their peak.
  return Math.fround(peak);
}

/** A header this long that still names no samples is not read as it arrives. */
export const LONGEST_WAV_HEADER = 1 << 20;
/** More channel samples than this are not believed from a header alone (4 GiB as floats). */
const MOST_SAMPLES = 2 ** 30;

/**
 * Whether a WAV with this header (null when none was found) can be read into samples at
 * `sampleRate` as its bytes arrive; any other file is gathered whole and decoded.
 */
export function readableAsItArrives(layout: WavLayout | null, sampleRate: number): layout is WavLayout {
  return layout !== null && layout.sampleRate === sampleRate && layout.declaredFrames * layout.channels <= MOST_SAMPLES;
}
