// The encoder worker's writers: 32-bit float channels to the bytes of a WAV or MP3 file. Kept
// apart from the worker's message handling so that they run in Node as well.
import { Mp3Encoder } from '@breezystack/lamejs';
import { keptFrames } from './mp3Parts';
import { FULL_SCALE_16, frameCount, toInteger, writeWav } from './wavFile';

export { FULL_SCALE_16, toInteger, writeWav } from './wavFile';

type EncodeFormat = 'wav24' | 'wav16' | 'mp3-320' | 'mp3-192' | 'mp3-128';

type Writer = { kind: 'wav'; bits: 16 | 24 } | { kind: 'mp3'; kbps: number };

// The worker keeps its own copy of the page's format table, so that it imports nothing of the
// page.
const WRITERS: Readonly<Record<EncodeFormat, Writer>> = {
  wav24: { kind: 'wav', bits: 24 },
  wav16: { kind: 'wav', bits: 16 },
  'mp3-320': { kind: 'mp3', kbps: 320 },
  'mp3-192': { kind: 'mp3', kbps: 192 },
  'mp3-128': { kind: 'mp3', kbps: 128 },
};

/** Samples per channel handed to the MP3 encoder at a time. */
const MP3_BLOCK = 9216;
const ENCODING_FAILED = 'Encoding failed.';

export interface EncodeRequest {
  channels: Float32Array[];
  sampleRate: number;
  format: string;
  /** For one part of an MP3 written in parts: the frames dropped first, then the frames kept. */
  part?: { skip: number; keep: number | null };
}

type EncodeReply = { bytes: ArrayBuffer } | { error: string };

function fillBlock(target: Int16Array, source: Float32Array, start: number, length: number): void {
  for (let i = 0; i < length; i += 1) target[i] = toInteger(source[start + i]!, FULL_SCALE_16);
}

/**
 * Constant bit rate, plain stereo (or mono for one channel), quality 3, no info frame, no ID3
 * tag, no bit reservoir: the settings the package's encoder makes itself.
 */
function writeMp3(
  channels: readonly Float32Array[],
  sampleRate: number,
  kbps: number,
  part: EncodeRequest['part'] = undefined,
): ArrayBuffer {
  if (channels.length === 0) throw new Error('There is no audio to encode.');
  const stereo = channels.length >= 2;
  const encoder = new Mp3Encoder(stereo ? 2 : 1, sampleRate, kbps);
  const frames = frameCount(channels);
  const left = channels[0]!;
  const right = stereo ? channels[1]! : left;
  const leftBlock = new Int16Array(MP3_BLOCK);
  const rightBlock = stereo ? new Int16Array(MP3_BLOCK) : leftBlock;
  const parts: Uint8Array[] = [];
  let total = 0;
  const keep = (part: Int8Array | Uint8Array) => {
    if (part.length === 0) return;
    parts.push(new Uint8Array(part.buffer, part.byteOffset, part.length));
    total += part.length;
  };
  for (let start = 0; start < frames; start += MP3_BLOCK) {
    const length = Math.min(MP3_BLOCK, frames - start);
    fillBlock(leftBlock, left, start, length);
    if (stereo) fillBlock(rightBlock, right, start, length);
    const size = length === MP3_BLOCK ? leftBlock : leftBlock.subarray(0, length);
    const other = length === MP3_BLOCK ? rightBlock : rightBlock.subarray(0, length);
    keep(encoder.encodeBuffer(size, other));
  }
  keep(encoder.flush());
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const written of parts) {
    bytes.set(written, at);
    at += written.length;
  }
  return part === undefined ? bytes.buffer : keptFrames(bytes, part.skip, part.keep).slice().buffer;
}

/** The worker's answer to one request: the file's bytes, or an error text. */
export function encode(request: EncodeRequest): EncodeReply {
  try {
    const writer = Object.prototype.hasOwnProperty.call(WRITERS, request.format)
      ? WRITERS[request.format as EncodeFormat]
      : undefined;
    if (writer === undefined) return { error: `Unknown export format: ${String(request.format)}.` };
    const bytes =
      writer.kind === 'wav'
        ? writeWav(request.channels, request.sampleRate, writer.bits)
        : writeMp3(request.channels, request.sampleRate, writer.kbps, request.part);
    return { bytes };
  } catch (failure) {
    const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
    return { error: message === '' ? ENCODING_FAILED : message };
  }
}
