// The byte bodies the page sends instead of a JSON argument: audio as a 32-bit float WAV, and a
// frame that carries one JSON record beside one or two bodies. All integers are little-endian.

/** Sample arrays of one channel each, as decoded or rendered audio comes. */
type ChannelData = ArrayLike<number>;

const WAV_HEADER_BYTES = 44;
const FLOAT_FORMAT_TAG = 3;
const HOST_IS_LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i += 1) view.setUint8(offset + i, text.charCodeAt(i));
}

/**
 * A stretch of a body as it is written: bytes as they are, or samples of one or two channels
 * interleaved as 32-bit floats (`count` of them), channel 0 setting the length and completing a
 * missing or short second channel.
 */
type Segment = { bytes: Uint8Array } | { first: ChannelData; second: ChannelData | undefined; channelCount: 1 | 2; count: number };

const segmentBytes = (segment: Segment): number => ('bytes' in segment ? segment.bytes.length : segment.count * 4);
const totalBytes = (segments: readonly Segment[]): number => segments.reduce((sum, segment) => sum + segmentBytes(segment), 0);

/** The float WAV of these channels as segments: the 44-byte header, then the samples. */
function wavSegments(channels: readonly ChannelData[], sampleRateHz: number): Segment[] {
  const channelCount = Math.min(Math.max(channels.length, 1), 2) as 1 | 2;
  const first = channels[0];
  const frames = first === undefined ? 0 : first.length;
  const dataBytes = frames * channelCount * 4;
  const header = new Uint8Array(WAV_HEADER_BYTES);
  const view = new DataView(header.buffer);
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, FLOAT_FORMAT_TAG, true);
  view.setUint16(22, channelCount, true);
  view.setUint32(24, sampleRateHz, true);
  view.setUint32(28, sampleRateHz * channelCount * 4, true);
  view.setUint16(32, channelCount * 4, true);
  view.setUint16(34, 32, true);
  writeAscii(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  if (first === undefined || frames === 0) return [{ bytes: header }];
  return [{ bytes: header }, { first, second: channelCount === 2 ? channels[1] : undefined, channelCount, count: frames * channelCount }];
}

/** Interleaved samples [from, to) of a segment written as floats into `bytes` from `at` on. */
function writeSamples(bytes: Uint8Array, at: number, segment: Extract<Segment, { count: number }>, from: number, to: number): void {
  const { first, second, channelCount } = segment;
  const secondLength = second === undefined ? 0 : second.length;
  const valueAt = (i: number): number => {
    if (channelCount === 1) return first[i] as number;
    const t = i >> 1;
    return ((i & 1) === 0 || t >= secondLength ? first[t] : second![t]) as number;
  };
  const sampleAt = bytes.byteOffset + at;
  if (!HOST_IS_LITTLE_ENDIAN || sampleAt % 4 !== 0) {
    const view = new DataView(bytes.buffer, sampleAt, (to - from) * 4);
    for (let i = from; i < to; i += 1) view.setFloat32((i - from) * 4, valueAt(i), true);
    return;
  }
  // Assigning into a Float32Array rounds each value to the nearest float, in place.
  const samples = new Float32Array(bytes.buffer, sampleAt, to - from);
  if (channelCount === 1) {
    for (let i = from; i < to; i += 1) samples[i - from] = first[i] as number;
    return;
  }
  let i = from;
  let out = 0;
  // A stretch may begin or end between the two samples of a frame.
  if ((i & 1) === 1 && i < to) samples[out++] = valueAt(i++);
  for (; i + 1 < to; i += 2, out += 2) {
    const t = i >> 1;
    samples[out] = first[t] as number;
    samples[out + 1] = (t < secondLength ? second![t] : first[t]) as number;
  }
  if (i < to) samples[out] = valueAt(i);
}

/**
 * Writes segments one piece of at most `pieceBytes` (a multiple of 4) after another into one
 * buffer, handing each piece to `take` before the next is written over it. Every segment is a
 * whole number of 4-byte words, so no sample is ever cut between two pieces.
 */
function writePieces(segments: readonly Segment[], pieceBytes: number, take: (piece: Uint8Array) => void): void {
  const total = totalBytes(segments);
  const buffer = new Uint8Array(Math.min(pieceBytes, total));
  let index = 0;
  let into = 0;
  for (let start = 0; start < total; start += buffer.length) {
    const size = Math.min(buffer.length, total - start);
    for (let at = 0; at < size; ) {
      const segment = segments[index]!;
      const count = Math.min(segmentBytes(segment) - into, size - at);
      if ('bytes' in segment) buffer.set(segment.bytes.subarray(into, into + count), at);
      else writeSamples(buffer, at, segment, into / 4, (into + count) / 4);
      at += count;
      into += count;
      if (into === segmentBytes(segment)) (index += 1), (into = 0);
    }
    take(size === buffer.length ? buffer : buffer.subarray(0, size));
  }
}

/** Segments written whole into one array of their size. */
function written(segments: readonly Segment[]): Uint8Array {
  const total = totalBytes(segments);
  let whole: Uint8Array = new Uint8Array(0);
  writePieces(segments, total, (piece) => (whole = piece));
  return whole;
}

/**
 * A complete 32-bit float WAV of one or two channels: exactly the 44-byte header and the
 * interleaved samples. Channel 0 sets the length; a missing or short second channel is completed
 * with channel 0's samples; values are written unclamped.
 */
export function floatWav(channels: readonly ChannelData[], sampleRateHz: number): Uint8Array {
  return written(wavSegments(channels, sampleRateHz));
}

const utf8 = new TextEncoder();

/**
 * A request frame: the JSON length, the record as UTF-8 JSON, body 1's length, body 1, then
 * body 2 running to the end without a length of its own.
 */
export function requestFrame(record: unknown, body1: Uint8Array, body2?: Uint8Array): Uint8Array {
  const json = utf8.encode(JSON.stringify(record));
  const tail = body2 === undefined ? 0 : body2.length;
  const frame = new Uint8Array(8 + json.length + body1.length + tail);
  const view = new DataView(frame.buffer);
  view.setUint32(0, json.length, true);
  frame.set(json, 4);
  view.setUint32(4 + json.length, body1.length, true);
  frame.set(body1, 8 + json.length);
  if (body2 !== undefined) frame.set(body2, 8 + json.length + body1.length);
  return frame;
}

/** Audio as `floatWav` writes it: one sample array per channel at a rate. */
export interface FloatAudio {
  channels: readonly ChannelData[];
  sampleRate: number;
}

const SPACE = 0x20;

/**
 * The segments of a record's frame with the float WAV of `audio` and, when given, of `key`. The
 * record's JSON is padded with spaces to whole 4-byte words, so that the samples lie where floats
 * can be stored directly.
 */
function frameSegments(record: unknown, audio: FloatAudio, key?: FloatAudio): Segment[] {
  const json = utf8.encode(JSON.stringify(record));
  const jsonBytes = Math.ceil(json.length / 4) * 4;
  const audioWav = wavSegments(audio.channels, audio.sampleRate);
  const lead = new Uint8Array(8 + jsonBytes);
  const view = new DataView(lead.buffer);
  view.setUint32(0, jsonBytes, true);
  lead.set(json, 4);
  lead.fill(SPACE, 4 + json.length, 4 + jsonBytes);
  view.setUint32(4 + jsonBytes, totalBytes(audioWav), true);
  return [{ bytes: lead }, ...audioWav, ...(key === undefined ? [] : wavSegments(key.channels, key.sampleRate))];
}

/**
 * The request frame of a record with the float WAV of `audio` and, when given, of `key`, each
 * WAV written straight into the frame: a song-sized WAV is not made apart and copied in.
 */
export function floatWavFrame(record: unknown, audio: FloatAudio, key?: FloatAudio): Uint8Array {
  return written(frameSegments(record, audio, key));
}

/**
 * `floatWavFrame`'s bytes handed to `take` a piece of at most `pieceBytes` (a multiple of 4) at a
 * time, each written into the same buffer once `take` has returned: a song-sized frame never
 * exists whole here.
 */
export function floatWavFramePieces(record: unknown, audio: FloatAudio, key: FloatAudio | undefined, pieceBytes: number, take: (piece: Uint8Array) => void): void {
  writePieces(frameSegments(record, audio, key), pieceBytes, take);
}

/**
 * A header value for text that may hold any character: standard Base64 (with padding) of its
 * UTF-8 bytes, because the back end accepts only visible ASCII in header fields.
 */
export function base64Utf8(text: string): string {
  const bytes = utf8.encode(text);
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}
