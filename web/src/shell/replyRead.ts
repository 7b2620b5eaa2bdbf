// A command's reply fetched and read on the thread that sent it: a worker of the page
// (replyRead.worker.ts), or the page itself when its workers cannot reach the shell. A song-length
// reply read on the page's thread held it for hundreds of milliseconds at a time, and every frame
// and every other reply waited behind it. What is read goes to the page moved, never copied: the
// reply's bytes, a WAV's samples at the rate asked for (in pieces as they arrive), or the bytes of
// a JSON reply with the plan of its pieces (jsonPieces.ts).
import { isChangesReply, joinedBytes } from '../domain/audio/bytes';
import { emptyBlockPeaks, foldBlockPeaks } from '../domain/audio/peaks';
import { LONGEST_WAV_HEADER, readableAsItArrives, readWavFrames, wavLayout, type WavLayout } from '../domain/audio/wavSamples';
import type { CommandRequest } from './bridge';
import { rejectionValue, replySequence } from './commandReply';
import { jsonPlan, type JsonPlan } from './jsonPieces';

/**
 * How the reply is read: its bytes as they are; a JSON reply's bytes with its plan; a WAV whose
 * samples the page wants at `sampleRate` (with `changes`, a reply of the frames that differ from
 * an earlier render is handed over as it is).
 */
export type ReplyReading =
  | { kind: 'bytes' }
  | { kind: 'json' }
  | { kind: 'audio'; sampleRate: number; changes: boolean };

export interface ReplyReadRequest {
  request: CommandRequest;
  reading: ReplyReading;
}

/**
 * A WAV's samples at the rate asked for, sent to the page ahead of the reply as they arrive, so
 * that no second copy of the song gathers anywhere: first its shape (channels and the frames its
 * header declares), then the samples of each piece from frame `at` on, one array per channel.
 */
export type ReadPiece =
  | { kind: 'shape'; channels: number; frames: number }
  | { kind: 'piece'; at: number; channels: Float32Array<ArrayBuffer>[] };
/**
 * The end of a WAV sent in pieces: the frames that came (fewer than declared when cut short),
 * their largest absolute sample and that of each block of them (`foldBlockPeaks`).
 */
export type ReadChannels = { kind: 'channels'; seq: number; frames: number; peak: number; blocks?: Float32Array<ArrayBuffer> };
/** The reply's bytes: asked for as bytes, or audio this reader does not take (another rate or encoding). */
export type ReadBytes = { kind: 'bytes'; seq: number; bytes: Uint8Array<ArrayBuffer> };
export type ReadChanges = { kind: 'changes'; seq: number; bytes: Uint8Array<ArrayBuffer> };

export type ReadReply =
  | ReadChannels
  | ReadBytes
  | ReadChanges
  | { kind: 'json'; seq: number; bytes: Uint8Array<ArrayBuffer>; plan: JsonPlan | null }
  /** JSON where bytes were expected. */
  | { kind: 'unexpected'; seq: number; message: string }
  | { kind: 'rejected'; seq: number; rejected: unknown }
  /** The fetch itself failed on that thread. */
  | { kind: 'failed'; message: string };

/** A reply whose body stream was cancelled under its read. */
const REPLY_CUT = 'The reply ended before it was read.';

/** Bytes of samples read into one piece for the page. */
const PIECE_BYTES = 1 << 20;

type AudioReading = Extract<ReplyReading, { kind: 'audio' }>;
type Post = (piece: ReadPiece, moved: Transferable[]) => void;

async function readAudio(response: Response, seq: number, reading: AudioReading, post: Post): Promise<[ReadReply, Transferable[]]> {
  const reader = (response.body ?? new Response(new Uint8Array(0)).body!).getReader();
  let head = new Uint8Array(0);
  let layout: WavLayout | null = null;
  for (let read = await reader.read(); !read.done; read = await reader.read()) {
    head = head.length === 0 ? read.value : joinedBytes([head, read.value]);
    if (reading.changes && isChangesReply(head)) break;
    layout = wavLayout(head);
    if (layout !== null || head.length >= LONGEST_WAV_HEADER) break;
  }
  const whole = async () => {
    const pieces = [head];
    for (let read = await reader.read(); !read.done; read = await reader.read()) pieces.push(read.value);
    return joinedBytes(pieces);
  };
  if (!readableAsItArrives(layout, reading.sampleRate)) {
    const bytes = await whole();
    const changes = reading.changes && isChangesReply(bytes);
    return [{ kind: changes ? 'changes' : 'bytes', seq, bytes }, [bytes.buffer]];
  }
  const wav = layout;
  post({ kind: 'shape', channels: wav.channels, frames: wav.declaredFrames }, []);
  const width = wav.channels * (wav.bits / 8);
  let done = 0;
  let peak = 0;
  // Found here, beside the page's thread: the page then finds a later render's peak from the
  // blocks that render changed.
  const blocks = emptyBlockPeaks(wav.declaredFrames);
  // Whole frames go to the page; a frame cut between two pieces waits for the rest of its bytes.
  const send = (bytes: Uint8Array): Uint8Array => {
    const count = Math.min(Math.floor(bytes.length / width), wav.declaredFrames - done);
    if (count > 0) {
      const channels = Array.from({ length: wav.channels }, () => new Float32Array(count));
      peak = Math.max(peak, readWavFrames(bytes, 0, wav, channels, 0, count));
      foldBlockPeaks(blocks, channels, done);
      post({ kind: 'piece', at: done, channels }, channels.map((channel) => channel.buffer));
      done += count;
    }
    return bytes.subarray(count * width);
  };
  let left = send(head.subarray(wav.dataOffset));
  let waiting: Uint8Array[] = [];
  let waitingBytes = 0;
  while (done < wav.declaredFrames) {
    const read = await reader.read();
    if (!read.done) {
      waiting.push(read.value);
      waitingBytes += read.value.length;
    }
    if (waitingBytes >= PIECE_BYTES || (read.done && waitingBytes > 0)) {
      left = send(joinedBytes([left, ...waiting]));
      waiting = [];
      waitingBytes = 0;
    }
    if (read.done) break;
  }
  if (done >= wav.declaredFrames) await reader.cancel().catch(() => {});
  return [{ kind: 'channels', seq, frames: done, peak, blocks }, [blocks.buffer]];
}

/** Bytes asked for at each read of a reply into its buffer. */
const READ_BYTES = 1 << 20;

/**
 * A reply's bytes read straight into one buffer of its announced length as they arrive, instead
 * of gathered and then copied whole into a new one: song-length memory is slow to touch the first
 * time, and so is touched once. Without a length, or where the body cannot be read into a buffer
 * of the reader's own, it is read whole as fetch reads it.
 */
export async function replyBytes(response: Response): Promise<Uint8Array<ArrayBuffer>> {
  const length = Number(response.headers.get('content-length') ?? Number.NaN);
  let reader: ReadableStreamBYOBReader | null = null;
  if (Number.isSafeInteger(length) && length > 0 && response.body !== null) {
    try {
      reader = response.body.getReader({ mode: 'byob' });
    } catch {
      // Not a byte stream here.
    }
  }
  if (reader === null) return new Uint8Array(await response.arrayBuffer());
  let buffer = new ArrayBuffer(length);
  let at = 0;
  while (at < length) {
    // Each read takes the buffer and hands it back with the bytes in place.
    const { done, value } = await reader.read(new Uint8Array(buffer, at, Math.min(length - at, READ_BYTES)));
    if (value === undefined) throw new Error(REPLY_CUT);
    buffer = value.buffer;
    at += value.byteLength;
    if (done) break;
  }
  reader.releaseLock();
  return at === length ? new Uint8Array(buffer) : new Uint8Array(buffer.slice(0, at));
}

/**
 * The reply to one request, read as asked, with what it moves to the page; the pieces of a WAV
 * read as it arrives go to `post` before it.
 */
export async function readReply({ request, reading }: ReplyReadRequest, post: Post = () => {}): Promise<[ReadReply, Transferable[]]> {
  const response = await fetch(request.url, request.init);
  const seq = replySequence(response);
  if (!response.ok) return [{ kind: 'rejected', seq, rejected: await rejectionValue(response) }, []];
  if ((response.headers.get('content-type') ?? '').toLowerCase().startsWith('application/json')) {
    return [{ kind: 'unexpected', seq, message: 'The reply was JSON where bytes were expected.' }, []];
  }
  if (reading.kind === 'audio') return readAudio(response, seq, reading, post);
  if (reading.kind === 'json') {
    const bytes = new Uint8Array(await response.arrayBuffer());
    return [{ kind: 'json', seq, bytes, plan: jsonPlan(bytes) }, [bytes.buffer]];
  }
  const bytes = await replyBytes(response);
  return [{ kind: 'bytes', seq, bytes }, [bytes.buffer]];
}
