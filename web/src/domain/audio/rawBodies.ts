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

/** The bytes of the float WAV `floatWav` makes of these channels. */
function floatWavBytes(channels: readonly ChannelData[]): number {
  const channelCount = Math.min(Math.max(channels.length, 1), 2);
  return WAV_HEADER_BYTES + (channels[0]?.length ?? 0) * channelCount * 4;
}

/** Writes the float WAV `floatWav` makes of these channels into `bytes` from `at` on. */
function writeFloatWav(bytes: Uint8Array, at: number, channels: readonly ChannelData[], sampleRateHz: number): void {
  const channelCount = Math.min(Math.max(channels.length, 1), 2);
  const first = channels[0];
  const frames = first === undefined ? 0 : first.length;
  const dataBytes = frames * channelCount * 4;
  const view = new DataView(bytes.buffer, bytes.byteOffset + at, WAV_HEADER_BYTES + dataBytes);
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
  if (first === undefined || frames === 0) return;

  const second = channelCount === 2 ? channels[1] : undefined;
  const secondLength = second === undefined ? 0 : second.length;
  const sampleAt = bytes.byteOffset + at + WAV_HEADER_BYTES;
  if (HOST_IS_LITTLE_ENDIAN && sampleAt % 4 === 0) {
    // Assigning into a Float32Array rounds each value to the nearest float, in place.
    const samples = new Float32Array(bytes.buffer, sampleAt, frames * channelCount);
    if (channelCount === 1) {
      for (let t = 0; t < frames; t += 1) samples[t] = first[t] as number;
    } else {
      for (let t = 0; t < frames; t += 1) {
        samples[2 * t] = first[t] as number;
        samples[2 * t + 1] = (t < secondLength ? second![t] : first[t]) as number;
      }
    }
  } else {
    let offset = WAV_HEADER_BYTES;
    for (let t = 0; t < frames; t += 1) {
      view.setFloat32(offset, first[t] as number, true);
      offset += 4;
      if (channelCount === 2) {
        view.setFloat32(offset, (t < secondLength ? second![t] : first[t]) as number, true);
        offset += 4;
      }
    }
  }
}

/**
 * A complete 32-bit float WAV of one or two channels: exactly the 44-byte header and the
 * interleaved samples. Channel 0 sets the length; a missing or short second channel is completed
 * with channel 0's samples; values are written unclamped.
 */
export function floatWav(channels: readonly ChannelData[], sampleRateHz: number): Uint8Array {
  const wav = new Uint8Array(floatWavBytes(channels));
  writeFloatWav(wav, 0, channels, sampleRateHz);
  return wav;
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
 * The request frame of a record with the float WAV of `audio` and, when given, of `key`, each
 * WAV written straight into the frame: a song-sized WAV is not made apart and copied in. The
 * record's JSON is padded with spaces to whole 4-byte words, so that the samples lie where floats
 * can be stored directly.
 */
export function floatWavFrame(record: unknown, audio: FloatAudio, key?: FloatAudio): Uint8Array {
  const json = utf8.encode(JSON.stringify(record));
  const jsonBytes = Math.ceil(json.length / 4) * 4;
  const audioBytes = floatWavBytes(audio.channels);
  const keyBytes = key === undefined ? 0 : floatWavBytes(key.channels);
  const frame = new Uint8Array(8 + jsonBytes + audioBytes + keyBytes);
  const view = new DataView(frame.buffer);
  view.setUint32(0, jsonBytes, true);
  frame.set(json, 4);
  frame.fill(SPACE, 4 + json.length, 4 + jsonBytes);
  view.setUint32(4 + jsonBytes, audioBytes, true);
  writeFloatWav(frame, 8 + jsonBytes, audio.channels, audio.sampleRate);
  if (key !== undefined) writeFloatWav(frame, 8 + jsonBytes + audioBytes, key.channels, key.sampleRate);
  return frame;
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
