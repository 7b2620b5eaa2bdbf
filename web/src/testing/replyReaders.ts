// The page's reply readers as they run, for tests: a worker stand-in that reads each message with
// the reader the real worker runs (its fetch reaching the test's shell), answering asynchronously,
// and counting the workers ended.
import { vi } from 'vitest';
import { readReply, type ReplyReadRequest } from '../shell/replyRead';

export interface ReaderStub {
  /** Messages posted to the readers, in order, and the buffers moved with each. */
  asked: ReplyReadRequest[];
  moved: Transferable[][];
  /** Workers ended (a read given up ends its worker). */
  ended: number;
  /** Held back until released, when set: a reply that arrives later than the test's changes. */
  gate: Promise<void> | null;
}

// The page keeps finished readers for its next replies, across tests too: every reader reports to
// the latest stub.
let stub: ReaderStub = { asked: [], moved: [], ended: 0, gate: null };

class ReaderWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  private ended = false;
  postMessage(message: ReplyReadRequest, moved: Transferable[] = []) {
    stub.asked.push(message);
    stub.moved.push(moved);
    const gate = stub.gate ?? Promise.resolve();
    void gate
      .then(() => readReply(message, (piece) => queueMicrotask(() => !this.ended && this.onmessage?.({ data: piece }))))
      .then(
        ([reply]) => reply,
        (failure: unknown) => ({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) }),
      )
      .then((data) => {
        if (!this.ended) this.onmessage?.({ data });
      });
  }
  terminate() {
    if (!this.ended) stub.ended += 1;
    this.ended = true;
  }
}

export function stubReplyReaders(): ReaderStub {
  stub = { asked: [], moved: [], ended: 0, gate: null };
  vi.stubGlobal('Worker', ReaderWorker);
  return stub;
}

