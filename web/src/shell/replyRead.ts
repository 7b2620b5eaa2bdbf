// A command's reply fetched and read on the thread that sent it: a worker of the page
// (replyRead.worker.ts), or the page itself when its workers cannot reach the shell. A song-length
// reply read on the page's thread held it for hundreds of milliseconds at a time, and every frame
// and every other reply waited behind it. What is read goes to the page moved, never copied: the
// reply's bytes, a WAV's samples at the rate asked for, or the bytes of a JSON reply with the plan
// of its pieces (jsonPieces.ts).
import { readWavFrames, wavLayout } from '../domain/audio/wavSamples';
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

/** A WAV's samples, with their largest absolute sample. */
export type ReadChannels = { kind: 'channels'; seq: number; channels: Float32Array<ArrayBuffer>[]; peak: number };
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

const CHANGES_MAGIC = [0x56, 0x52, 0x43, 0x48]; // "VRCH"

function readAudio(seq: number, bytes: Uint8Array<ArrayBuffer>, reading: Extract<ReplyReading, { kind: 'audio' }>): [ReadReply, Transferable[]] {
  if (reading.changes && CHANGES_MAGIC.every((byte, i) => bytes[i] === byte)) return [{ kind: 'changes', seq, bytes }, [bytes.buffer]];
  const layout = wavLayout(bytes);
  if (layout === null || layout.sampleRate !== reading.sampleRate) return [{ kind: 'bytes', seq, bytes }, [bytes.buffer]];
  const channels = Array.from({ length: layout.channels }, () => new Float32Array(layout.frames));
  const peak = readWavFrames(bytes, layout.dataOffset, layout, channels, 0, layout.frames);
  return [{ kind: 'channels', seq, channels, peak }, channels.map((channel) => channel.buffer)];
}

/** The reply to one request, read as asked, with what it moves to the page. */
export async function readReply({ request, reading }: ReplyReadRequest): Promise<[ReadReply, Transferable[]]> {
  const response = await fetch(request.url, request.init);
  const seq = replySequence(response);
  if (!response.ok) return [{ kind: 'rejected', seq, rejected: await rejectionValue(response) }, []];
  if ((response.headers.get('content-type') ?? '').toLowerCase().startsWith('application/json')) {
    return [{ kind: 'unexpected', seq, message: 'The reply was JSON where bytes were expected.' }, []];
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (reading.kind === 'audio') return readAudio(seq, bytes, reading);
  if (reading.kind === 'json') return [{ kind: 'json', seq, bytes, plan: jsonPlan(bytes) }, [bytes.buffer]];
  return [{ kind: 'bytes', seq, bytes }, [bytes.buffer]];
}
