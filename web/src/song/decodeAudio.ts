// Audio files into float channels and audio buffers at a given rate. A plain PCM or float WAV at
// that rate (every render, preview and harmony voice of the back end, and most recordings) is read
// directly, off the main thread when it is long; anything else goes to the webview's decoder,
// which also resamples, through `decodeInWebview`.
import { isChangesReply, joinedBytes } from '../domain/audio/bytes';
import { blockCount, emptyBlockPeaks, peakOf, peakOfBlocks, rescanBlockPeaks } from '../domain/audio/peaks';
import { LONGEST_WAV_HEADER, readableAsItArrives, readWavChannels, readWavFrames, wavLayout, type WavLayout } from '../domain/audio/wavSamples';
import { normaliseError } from '../shell/commands/invoke';
import type { ReadBytes, ReadChanges, ReadChannels, ReadPiece } from '../shell/replyRead';
import { copyToChannelSliced, inSlices } from '../shell/slices';
import { askWavWorker, decodeInWebview, WORKER_BYTES } from './webviewDecode';

interface DecodeOptions {
  /** The least number of frames of the result; the rest is silence. */
  frames?: number;
  /** The caller hands the bytes over: they may be moved to a worker and left empty. */
  owned?: boolean;
}

async function inWorker(bytes: Uint8Array, frames: number, owned: boolean): Promise<Float32Array[] | null> {
  const reply = await askWavWorker(bytes, owned, { frames });
  return reply !== null && 'channels' in reply ? reply.channels : null;
}

/** The file's channels when it is a WAV this reader takes at `sampleRate`, else null. */
async function readDirectly(bytes: Uint8Array, sampleRate: number, options: DecodeOptions): Promise<Float32Array[] | null> {
  const layout: WavLayout | null = wavLayout(bytes);
  if (layout === null || layout.sampleRate !== sampleRate) return null;
  const frames = options.frames ?? 0;
  if (bytes.byteLength > WORKER_BYTES && typeof Worker !== 'undefined') return inWorker(bytes, frames, options.owned === true);
  return readWavChannels(bytes, layout, frames);
}

function padded(channels: Float32Array[], frames: number): Float32Array[] {
  return channels.map((channel) => {
    if (channel.length >= frames) return channel;
    const longer = new Float32Array(frames);
    longer.set(channel);
    return longer;
  });
}

/** The file's channels at `sampleRate`, each at least `frames` long. */
export async function decodeChannels(bytes: Uint8Array, sampleRate: number, options: DecodeOptions = {}): Promise<Float32Array[]> {
  const direct = await readDirectly(bytes, sampleRate, options);
  if (direct !== null) return direct;
  const Context = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
  if (Context === undefined) throw new Error('No audio decoder');
  const buffer = await decodeInWebview(new Context(1, 1, sampleRate), bytes, options.owned === true);
  return padded(channelsOf(buffer), options.frames ?? 0);
}

function padToFrames(buffer: AudioBuffer, frames: number): AudioBuffer {
  if (buffer.length >= frames) return buffer;
  const longer = new AudioBuffer({ numberOfChannels: buffer.numberOfChannels, length: frames, sampleRate: buffer.sampleRate });
  for (let c = 0; c < buffer.numberOfChannels; c += 1) longer.copyToChannel(buffer.getChannelData(c) as Float32Array<ArrayBuffer>, c);
  return longer;
}

/** The file as an audio buffer at the context's rate, at least `frames` long. */
export async function decodeBuffer(context: BaseAudioContext, bytes: Uint8Array, options: DecodeOptions = {}): Promise<AudioBuffer> {
  const direct = await readDirectly(bytes, context.sampleRate, options);
  if (direct === null) {
    const decoded = await decodeInWebview(context, bytes, options.owned === true);
    return padToFrames(decoded, options.frames ?? 0);
  }
  const length = Math.max(1, direct[0]?.length ?? 0);
  const buffer = new AudioBuffer({ numberOfChannels: direct.length, length, sampleRate: context.sampleRate });
  direct.forEach((channel, index) => buffer.copyToChannel(channel as Float32Array<ArrayBuffer>, index));
  return buffer;
}

/**
 * The file as a new audio buffer at the context's rate with its largest absolute sample: a WAV at
 * that rate read on this thread straight into the buffer, without a copy of its bytes or samples
 * (song-sized memory is slow to touch the first time), a slice at a time so that a song-length
 * file never holds the page; anything else through `decodeBuffer`.
 */
export async function readBuffer(context: BaseAudioContext, bytes: Uint8Array): Promise<{ buffer: AudioBuffer; peak: number }> {
  const layout = wavLayout(bytes);
  if (layout === null || layout.sampleRate !== context.sampleRate) {
    const buffer = await decodeBuffer(context, bytes);
    return { buffer, peak: peakOf(Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c))) };
  }
  const buffer = new AudioBuffer({ numberOfChannels: layout.channels, length: Math.max(1, layout.frames), sampleRate: context.sampleRate });
  const into = Array.from({ length: layout.channels }, (_, c) => buffer.getChannelData(c));
  const frameBytes = (layout.channels * layout.bits) / 8;
  let peak = 0;
  await inSlices(layout.frames, (from, to) => {
    peak = Math.max(peak, readWavFrames(bytes, layout.dataOffset + from * frameBytes, layout, into, from, to - from));
  });
  return { buffer, peak };
}

/** Decoded audio one reader of a file's bytes leaves for the next, by the bytes' identity. */
const leftDecoded = new WeakMap<Uint8Array, AudioBuffer>();

/** Leaves `buffer`, decoded from `bytes`, for the next reader of the same bytes. */
export function leaveDecoded(bytes: Uint8Array, buffer: AudioBuffer): void {
  leftDecoded.set(bytes, buffer);
}

/** The buffer left for these very bytes at this rate, taken so that it is used once, or null. */
export function takeDecoded(bytes: Uint8Array, sampleRate: number): AudioBuffer | null {
  const buffer = leftDecoded.get(bytes) ?? null;
  leftDecoded.delete(bytes);
  return buffer !== null && buffer.sampleRate === sampleRate ? buffer : null;
}


/** Thrown when a stream's reader was told to stop because its result is no longer wanted. */
export class StreamStopped extends Error {
  constructor() {
    super('The audio is no longer wanted.');
    this.name = 'StreamStopped';
  }
}

export interface StreamOptions {
  /** The least number of frames of the result; the rest is silence. */
  frames?: number;
  /** Asked between pieces; once false the stream is cancelled and the read fails with `StreamStopped`. */
  wanted?: () => boolean;
  /**
   * Asked, once the file's shape is known, for a buffer of that many channels and frames at the
   * context's rate that its owner gives up to be filled in place, its old samples lost; null for
   * a new one. A song-sized buffer used again costs the page nothing, where new memory of that
   * size takes the page's thread a long while to touch first.
   */
  reuse?: (channels: number, length: number) => AudioBuffer | null;
  /**
   * For a reply that carries only the frames in which a render differs from an earlier one (see
   * `readChanges`): the earlier render's decoded buffer of that many channels and frames, or null
   * when it is not held. `own` says its owner gave it up to be written over in place (its block
   * peaks with it); otherwise it is copied first. `blocks`, the buffer's block peaks when they are
   * known, spare a scan of the whole buffer for its peak.
   */
  base?: (channels: number, length: number) => { buffer: AudioBuffer; own: boolean; blocks?: Float32Array | null } | null;
}

/** A buffer read with its largest absolute sample and, where they were found, its block peaks (`foldBlockPeaks`). */
export interface ReadBuffer {
  buffer: AudioBuffer;
  peak: number;
  blocks?: Float32Array;
}

/** Thrown for a changes reply whose earlier render is not held (any longer): ask for the whole file. */
export class BaseMissing extends Error {
  constructor() {
    super('The earlier render is no longer held.');
    this.name = 'BaseMissing';
  }
}

/**
 * A read of the frames that differ from an earlier render, or of the whole file when that render
 * is no longer held (and the read is still wanted).
 */
export async function changesOrWhole<T>(changes: () => Promise<T>, whole: () => Promise<T>, wanted: () => boolean): Promise<T> {
  try {
    return await changes();
  } catch (failure) {
    if (failure instanceof BaseMissing && wanted()) return whole();
    throw failure;
  }
}

const CHANGES_BROKEN = 'The render changes could not be read.';

/**
 * A changes reply written over the earlier render's samples: "VRCH", u32 header length, the new
 * file's WAV header, u32 span count, each span's first frame and frame count as u64, then the
 * spans' frame bytes in order (little-endian). The result is the new render as a whole decode of
 * it would give, with its largest absolute sample.
 */
async function applyChanges(
  context: BaseAudioContext, bytes: Uint8Array, options: Pick<StreamOptions, 'frames' | 'base'>,
): Promise<ReadBuffer> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 12) throw new Error(CHANGES_BROKEN);
  const headerBytes = view.getUint32(4, true);
  const layout = bytes.length < 12 + headerBytes ? null : wavLayout(bytes.subarray(8, 8 + headerBytes));
  if (layout === null || layout.dataOffset !== headerBytes) throw new Error(CHANGES_BROKEN);
  const spans = view.getUint32(8 + headerBytes, true);
  const width = layout.channels * (layout.bits / 8);
  let at = 12 + headerBytes + 16 * spans;
  if (at > bytes.length) throw new Error(CHANGES_BROKEN);
  const length = Math.max(1, options.frames ?? 0, layout.declaredFrames);
  const base = layout.sampleRate === context.sampleRate ? (options.base?.(layout.channels, length) ?? null) : null;
  if (base === null || base.buffer.numberOfChannels !== layout.channels || base.buffer.length !== length) throw new BaseMissing();
  let buffer = base.buffer;
  if (!base.own) {
    // The earlier render stays as it is (it may be playing); its song-length copy is made in
    // slices of the page's time.
    buffer = new AudioBuffer({ numberOfChannels: layout.channels, length, sampleRate: context.sampleRate });
    for (let c = 0; c < layout.channels; c += 1) await copyToChannelSliced(buffer, base.buffer.getChannelData(c), c);
  }
  const into = Array.from({ length: layout.channels }, (_, c) => buffer.getChannelData(c));
  const held = base.blocks ?? null;
  const known = held !== null && held.length === blockCount(length);
  const blocks = known ? (base.own ? held : held.slice()) : emptyBlockPeaks(length);
  for (let k = 0; k < spans; k += 1) {
    const start = Number(view.getBigUint64(12 + headerBytes + 16 * k, true));
    const count = Number(view.getBigUint64(20 + headerBytes + 16 * k, true));
    if (start + count > layout.declaredFrames || at + count * width > bytes.length) throw new Error(CHANGES_BROKEN);
    readWavFrames(bytes, at, layout, into, start, count);
    if (known) rescanBlockPeaks(blocks, into, start, start + count);
    at += count * width;
  }
  if (at !== bytes.length) throw new Error(CHANGES_BROKEN);
  // Without the earlier render's block peaks, every block is scanned once, in slices of the page's
  // time: the next render's changes then cost only their own blocks.
  if (!known) await inSlices(length, (start, end) => rescanBlockPeaks(blocks, into, start, end));
  return { buffer, peak: peakOfBlocks(blocks), blocks };
}

/** A whole file this reader does not take as it arrives, from the webview's decoder, with its peak. */
async function decodeGathered(context: BaseAudioContext, bytes: Uint8Array, frames: number): Promise<{ buffer: AudioBuffer; peak: number }> {
  const decoded = await decodeBuffer(context, bytes, { frames, owned: true });
  return { buffer: decoded, peak: peakOf(Array.from({ length: decoded.numberOfChannels }, (_, c) => decoded.getChannelData(c))) };
}


/** Bytes read into one buffer of this size at a time, where the stream lets the reader bring it. */
const PIECE_BYTES = 1 << 20;

/**
 * A reply's body failing while it is read: the connection to the back end was lost, and the
 * caller says so as it says any other failure of the command channel.
 */
function bodyLost(failure: unknown): never {
  throw normaliseError(failure, 'read_reply');
}

/**
 * The stream's pieces one after another, each valid until the next is asked for. A byte stream (a
 * fetched body) is read into one buffer used again and again, so the page makes no garbage per
 * piece; any other stream hands over pieces of its own.
 */
function pieceReader(stream: ReadableStream<Uint8Array>): { next(): Promise<Uint8Array | null>; cancel(): Promise<void> } {
  let bytes: ReadableStreamBYOBReader | null = null;
  try {
    bytes = stream.getReader({ mode: 'byob' });
  } catch {
    // not a byte stream
  }
  if (bytes === null) {
    const reader = stream.getReader();
    return {
      next: async () => {
        const { done, value } = await reader.read().catch(bodyLost);
        return done ? null : value;
      },
      cancel: () => reader.cancel().catch(() => {}),
    };
  }
  const own = bytes;
  let room: ArrayBuffer = new ArrayBuffer(PIECE_BYTES);
  return {
    next: async () => {
      const { done, value } = await own.read(new Uint8Array(room)).catch(bodyLost);
      if (value !== undefined) room = value.buffer as ArrayBuffer;
      return done ? null : value!;
    },
    cancel: () => own.cancel().catch(() => {}),
  };
}

/**
 * A WAV arriving in pieces, read into a new audio buffer at `context`'s rate while its bytes come
 * in, each piece straight into the buffer the mix plays: no copy of the file is gathered, and the
 * page holds no second copy of the samples. The buffer is at least `frames` long; its largest
 * absolute sample comes with it. A file this reader does not take (another rate or encoding) is
 * gathered whole and left to `decodeBuffer`.
 */
export async function streamBuffer(
  context: BaseAudioContext,
  stream: ReadableStream<Uint8Array>,
  options: StreamOptions = {},
): Promise<ReadBuffer> {
  const frames = options.frames ?? 0;
  const read = pieceReader(stream);
  const next = async (): Promise<Uint8Array | null> => {
    if (options.wanted !== undefined && !options.wanted()) {
      await read.cancel();
      throw new StreamStopped();
    }
    return read.next();
  };
  // The header, up to the first sample.
  const head: Uint8Array[] = [];
  let headBytes = 0;
  let layout: WavLayout | null = null;
  // A piece is only valid until the next one is read: one that is kept is copied first.
  const keepLast = () => head.length > 0 && (head[head.length - 1] = head[head.length - 1]!.slice());
  // The whole reply, for a file this reader does not take as it arrives.
  const rest = async (): Promise<Uint8Array> => {
    keepLast();
    for (let piece = await next(); piece !== null; piece = await next()) head.push(piece.slice());
    return joinedBytes(head);
  };
  for (let piece = await next(); piece !== null; piece = await next()) {
    head.push(piece);
    headBytes += piece.length;
    const joined = head.length === 1 ? piece : joinedBytes(head);
    if (options.base !== undefined && isChangesReply(joined)) {
      return applyChanges(context, await rest(), options);
    }
    layout = wavLayout(joined);
    if (layout !== null || headBytes >= LONGEST_WAV_HEADER) break;
    keepLast();
  }
  if (!readableAsItArrives(layout, context.sampleRate)) {
    return decodeGathered(context, await rest(), frames);
  }

  const wav: WavLayout = layout;
  const { channels, bits, declaredFrames } = wav;
  const width = channels * (bits / 8);
  const length = Math.max(1, frames, declaredFrames);
  const given = options.reuse?.(channels, length) ?? null;
  const fits = given !== null && given.numberOfChannels === channels && given.length === length && given.sampleRate === context.sampleRate;
  const buffer = fits ? given : new AudioBuffer({ numberOfChannels: channels, length, sampleRate: context.sampleRate });
  const into = Array.from({ length: channels }, (_, channel) => buffer.getChannelData(channel));
  let done = 0;
  let peak = 0;
  // A frame cut between two pieces is put together here.
  const split = new Uint8Array(width);
  let held = 0;
  const decode = (bytes: Uint8Array, at: number, count: number) => {
    peak = Math.max(peak, readWavFrames(bytes, at, wav, into, done, count));
    done += count;
  };
  const take = (piece: Uint8Array, from: number) => {
    let at = from;
    if (held > 0) {
      const more = Math.min(width - held, piece.length - at);
      split.set(piece.subarray(at, at + more), held);
      held += more;
      at += more;
      if (held < width) return;
      held = 0;
      if (done < declaredFrames) decode(split, 0, 1);
    }
    const count = Math.min(Math.floor((piece.length - at) / width), declaredFrames - done);
    if (count > 0) decode(piece, at, count);
    at += count * width;
    if (done < declaredFrames && at < piece.length) {
      split.set(piece.subarray(at), 0);
      held = piece.length - at;
    }
  };
  take(head.length === 1 ? head[0]! : joinedBytes(head), wav.dataOffset);
  while (done < declaredFrames) {
    const piece = await next();
    if (piece === null) break;
    take(piece, 0);
  }
  if (done < declaredFrames) {
    // A file cut short: as long as what arrived, as the whole-file reader makes it.
    const shortened = Math.max(1, frames, done);
    if (shortened < buffer.length) {
      const shorter = new AudioBuffer({ numberOfChannels: channels, length: shortened, sampleRate: context.sampleRate });
      into.forEach((channel, index) => shorter.copyToChannel(channel.subarray(0, shortened), index));
      return { buffer: shorter, peak };
    }
  } else {
    await read.cancel();
  }
  // A buffer used again still holds its old samples after the file's.
  if (fits) for (const channel of into) channel.fill(0, done);
  return { buffer, peak };
}

/** Every channel of a decoded buffer, as the buffer's own arrays (no copy). */
export function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, index) => buffer.getChannelData(index));
}

/**
 * Where a worker's pieces of a WAV (replyRead.ts) are written as they arrive: one buffer at the
 * context's rate of at least `frames` frames, a buffer given up by `reuse` when it fits. Pieces
 * that come once the read is no longer wanted are dropped, and nothing is given up for them.
 */
export interface PieceSink {
  take(piece: ReadPiece): void;
  /** The buffer once the last piece is in, as `streamBuffer` leaves it for the same file, with the block peaks the reader found. */
  finish(end: ReadChannels): ReadBuffer;
}

export function pieceSink(context: BaseAudioContext, options: StreamOptions = {}): PieceSink {
  const frames = options.frames ?? 0;
  let buffer: AudioBuffer | null = null;
  let fits = false;
  let declared = 0;
  return {
    take(piece) {
      if (options.wanted !== undefined && !options.wanted()) return;
      if (piece.kind === 'piece') {
        piece.channels.forEach((channel, c) => buffer?.copyToChannel(channel, c, piece.at));
        return;
      }
      declared = piece.frames;
      const length = Math.max(1, frames, piece.frames);
      // Read again from the start: the buffer it has is filled again.
      if (buffer !== null && buffer.numberOfChannels === piece.channels && buffer.length === length) return;
      const given = options.reuse?.(piece.channels, length) ?? null;
      fits = given !== null && given.numberOfChannels === piece.channels && given.length === length && given.sampleRate === context.sampleRate;
      buffer = fits ? given : new AudioBuffer({ numberOfChannels: piece.channels, length, sampleRate: context.sampleRate });
    },
    finish({ frames: done, peak, blocks: found }) {
      if (buffer === null) throw new Error('The audio could not be read.');
      const into = channelsOf(buffer);
      // The reader's blocks cover the file; the buffer's silence after it peaks at 0.
      const blocks = found === undefined ? undefined : emptyBlockPeaks(buffer.length);
      if (found !== undefined) blocks!.set(found.subarray(0, blocks!.length));
      if (done < declared) {
        // A file cut short: as long as what arrived, as the whole-file reader makes it.
        const shortened = Math.max(1, frames, done);
        if (shortened < buffer.length) {
          const shorter = new AudioBuffer({ numberOfChannels: into.length, length: shortened, sampleRate: context.sampleRate });
          into.forEach((channel, index) => shorter.copyToChannel(channel.subarray(0, shortened) as Float32Array<ArrayBuffer>, index));
          return { buffer: shorter, peak };
        }
      }
      // A buffer used again still holds its old samples after the file's.
      if (fits) for (const channel of into) channel.fill(0, done);
      return blocks === undefined ? { buffer, peak } : { buffer, peak, blocks };
    },
  };
}

/**
 * A reply a worker fetched and read (replyRead.ts) as the audio buffer at the context's rate that
 * `streamBuffer` makes of the same reply with the same options: a WAV at that rate from `sink`,
 * where its pieces went, a changes reply written over the earlier render, anything else left to
 * the webview's decoder. Stops with `StreamStopped` once the read is no longer wanted.
 */
export async function bufferOfRead(
  context: BaseAudioContext,
  reply: ReadChannels | ReadBytes | ReadChanges,
  sink: PieceSink,
  options: StreamOptions = {},
): Promise<ReadBuffer> {
  const frames = options.frames ?? 0;
  if (options.wanted !== undefined && !options.wanted()) throw new StreamStopped();
  if (reply.kind === 'changes') {
    if (options.base === undefined) return decodeGathered(context, reply.bytes, frames);
    return applyChanges(context, reply.bytes, options);
  }
  if (reply.kind === 'bytes') return decodeGathered(context, reply.bytes, frames);
  return sink.finish(reply);
}
