// The page's side of the reply readers (replyRead.ts): a command sent through `invokeElsewhere`
// with `replyReader(...)` as its sender is fetched and read by a worker, and the page gets what it
// read, moved.
import type { CommandRequest } from './bridge';
import { sentElsewhere } from './requestBody';
import { readReply, type ReadPiece, type ReadReply, type ReplyReadRequest, type ReplyReading } from './replyRead';

/** What a reader hands the page: its own failure, and JSON where bytes were expected, are raised instead. */
export type ReaderReply = Exclude<ReadReply, { kind: 'failed' } | { kind: 'unexpected' }>;

/** How often a worker's read is asked whether it is still wanted. */
const WANTED_POLL_MS = 100;
/**
 * Readers kept for the next reply: a new worker fetches its script from the back end first, and
 * an edit's render should not wait for that.
 */
const KEPT_READERS = 2;
const kept: Worker[] = [];

/** A reply that could not be read, or is not what was asked for. */
export const REPLY_NOT_READ = 'The reply could not be read.';

/** Thrown when a read is given up because it is no longer wanted. */
export class ReadGivenUp extends Error {
  constructor() {
    super('The reply is no longer wanted.');
    this.name = 'ReadGivenUp';
  }
}

function reader(): Worker {
  return kept.pop() ?? new Worker(new URL('./replyRead.worker.ts', import.meta.url), { type: 'module', name: 'replyRead' });
}

/**
 * The worker's reply to `message`, the pieces it sends ahead of it handed to `onPiece`; a worker
 * failure, or a reply the page cannot take in, rejects.
 */
function answerOf(
  worker: Worker, message: ReplyReadRequest, moved: Transferable[], onPiece: (piece: ReadPiece) => void,
): Promise<ReadReply> {
  return new Promise((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<ReadReply | ReadPiece>) => {
      const data = event.data;
      if (data.kind !== 'shape' && data.kind !== 'piece') resolve(data);
      else {
        try {
          onPiece(data);
        } catch (failure) {
          reject(failure);
        }
      }
    };
    worker.onerror = (event) => reject(new Error(event.message || REPLY_NOT_READ));
    worker.onmessageerror = () => reject(new Error(REPLY_NOT_READ));
    worker.postMessage(message, moved);
  });
}

/** A promise that rejects once `wanted` turns false, and the function that stops watching. */
function givenUp(wanted: () => boolean): { rejected: Promise<never>; stop: () => void } {
  let poll: ReturnType<typeof setInterval> | undefined;
  const rejected = new Promise<never>((_, reject) => {
    poll = setInterval(() => {
      if (!wanted()) reject(new ReadGivenUp());
    }, WANTED_POLL_MS);
  });
  return { rejected, stop: () => clearInterval(poll) };
}

/**
 * A sender for `invokeElsewhere` that has a worker fetch the command and read its reply as
 * `reading` says, the pieces of audio read as they arrive handed to `onPiece` before the reply
 * (again from the start should the page's thread read it after all). A read no longer wanted ends
 * its worker at once, which stops the fetch. Where a worker cannot reach the shell's commands, the
 * page's thread reads the reply itself.
 */
export function replyReader(
  reading: ReplyReading,
  wanted: () => boolean = () => true,
  onPiece: (piece: ReadPiece) => void = () => {},
): (request: CommandRequest) => Promise<ReaderReply> {
  return async (request) => {
    const message: ReplyReadRequest = { request, reading };
    // A song-sized body of bytes is moved to the worker that sends it, never cloned on the page's
    // thread; it is then gone from here, and the page's thread cannot send it again.
    const body = request.init.body;
    const moved = sentElsewhere(body) ? [body.buffer] : [];
    const worker = reader();
    const watch = givenUp(wanted);
    let reply: ReadReply;
    try {
      reply = await Promise.race([answerOf(worker, message, moved, onPiece), watch.rejected]);
      if (kept.length < KEPT_READERS) kept.push(worker);
      else worker.terminate();
    } catch (failure) {
      worker.terminate();
      if (failure instanceof ReadGivenUp) throw failure;
      // A worker that did not start, or whose reply could not be taken in.
      reply = { kind: 'failed', message: failure instanceof Error ? failure.message : REPLY_NOT_READ };
    } finally {
      watch.stop();
    }
    if (reply.kind === 'failed' && wanted() && moved.length === 0) [reply] = await readReply(message, onPiece);
    if (reply.kind === 'failed' || reply.kind === 'unexpected') throw new Error(reply.message);
    return reply;
  };
}

/** Whether replies can be read by workers here (not in a test's or an old webview's plain page). */
export const readersAvailable = (): boolean => typeof Worker !== 'undefined';
