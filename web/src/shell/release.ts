// Song-length scratch arrays given back as soon as a job is done with them. A dropped array's
// memory stays resident until the collector next runs, which after an export can be many seconds
// and hundreds of megabytes later; an array given back here frees it at once, song-sized ones on a
// worker's thread, since the freeing itself held the page's thread for tens of milliseconds.

/**
 * Gives back arrays made for one job alone, which nothing holds any more, so that their memory goes
 * back now. Each buffer is moved, to a worker that frees it or into a message no one reads:
 * unlike emptying it where it is, a move takes the browser's own buffers along too (an audio
 * buffer's channels, a reply a worker handed over), and the worker or the message's end frees
 * them. Only an array over a whole buffer of its own is given back: a view into a larger buffer
 * would take the rest of it along. Where the browser cannot move a buffer, it is left to the
 * collector as before.
 */
export function release(arrays: readonly Float32Array[]): void {
  const whole = new Set<ArrayBuffer>();
  for (const array of arrays) {
    const buffer = array.buffer;
    // Tested by tag: an array made in another frame has that frame's ArrayBuffer.
    if (Object.prototype.toString.call(buffer) !== '[object ArrayBuffer]' || buffer.byteLength === 0) continue;
    if (array.byteOffset === 0 && array.byteLength === buffer.byteLength) whole.add(buffer as ArrayBuffer);
  }
  if (whole.size === 0) return;
  let bytes = 0;
  for (const buffer of whole) bytes += buffer.byteLength;
  if (bytes >= WORKER_BYTES && typeof Worker !== 'undefined') freeInWorker(whole);
  else freeHere(whole);
}

/** From this many bytes on, buffers are freed by a worker: the page's thread only moves them. */
const WORKER_BYTES = 8 << 20;

function freeInWorker(buffers: ReadonlySet<ArrayBuffer>): void {
  let worker: Worker;
  try {
    worker = new Worker(new URL('./release.worker.ts', import.meta.url), { type: 'module', name: 'release' });
  } catch {
    freeHere(buffers);
    return;
  }
  moveEach(buffers, worker);
  worker.postMessage(null);
}

function freeHere(buffers: ReadonlySet<ArrayBuffer>): void {
  if (typeof MessageChannel === 'undefined') return;
  const channel = new MessageChannel();
  moveEach(buffers, channel.port1);
  channel.port1.close();
  channel.port2.close();
}

/** Each buffer in a message of its own: a buffer the browser keeps for itself fails alone. */
function moveEach(buffers: ReadonlySet<ArrayBuffer>, to: Pick<MessagePort, 'postMessage'>): void {
  for (const buffer of buffers) {
    try {
      to.postMessage(buffer, [buffer]);
    } catch {
      // a buffer the browser keeps for itself
    }
  }
}
