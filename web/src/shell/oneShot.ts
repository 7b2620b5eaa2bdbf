// The page's side of a worker's reply to one message, the worker started for it or kept for more. Song-sized bytes are
// always moved to it, never cloned: cloning holds the main thread for seconds.

/**
 * Bytes that may be moved: the caller's own whole buffer (`owned`: made for this job alone, left
 * empty after), else a copy, so bytes a caller keeps, or a view into a larger buffer, stay intact.
 */
export function movableBytes(bytes: Uint8Array, owned: boolean): Uint8Array<ArrayBuffer> {
  return owned && fillsItsBuffer(bytes) ? (bytes as Uint8Array<ArrayBuffer>) : bytes.slice();
}

/** Whether the view is the whole of a buffer that can be moved: moving it gives away nothing else. */
export function fillsItsBuffer(view: ArrayBufferView): boolean {
  return view.byteOffset === 0 && view.byteLength === view.buffer.byteLength && view.buffer instanceof ArrayBuffer;
}

/**
 * The worker's one reply to `message`, the worker left as it is; a worker failure rejects with
 * `failure`. A reply that cannot be received (a song-sized one the page has no memory to take in)
 * arrives as a message error and no message: it rejects too, or the wait would never end. A
 * message `aside` takes (it returns true) is word along the way, not the reply.
 */
export function replyOf<Reply>(
  worker: Worker, message: unknown, transfer: Transferable[], failure: string, aside: (data: unknown) => boolean = () => false,
): Promise<Reply> {
  return new Promise((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<Reply>) => {
      if (!aside(event.data)) resolve(event.data);
    };
    worker.onerror = (event) => reject(new Error(event.message || failure));
    worker.onmessageerror = () => reject(new Error(failure));
    worker.postMessage(message, transfer);
  });
}

/** Sends `message` to a new worker and ends it at the first reply, or at its failure. */
export function askOnce<Reply>(worker: Worker, message: unknown, transfer: Transferable[], failure: string): Promise<Reply> {
  return replyOf<Reply>(worker, message, transfer, failure).finally(() => worker.terminate());
}
