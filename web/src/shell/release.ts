// Song-length scratch arrays given back as soon as a job is done with them. A dropped array's
// memory stays resident until the collector next runs, which after an export can be many seconds
// and hundreds of megabytes later; an array emptied here gives it back at once.

type Emptiable = ArrayBuffer & { transfer?: (length?: number) => ArrayBuffer };

/**
 * Empties arrays made for one job alone, which nothing holds any more, so that their memory goes
 * back now. Only an array over a whole buffer of its own is emptied: a view into a larger buffer
 * would take the rest of it along. Where the browser cannot empty a buffer, it is left to the
 * collector as before.
 */
export function release(arrays: readonly Float32Array[]): void {
  for (const array of arrays) {
    const buffer = array.buffer as Emptiable;
    if (!(buffer instanceof ArrayBuffer) || array.byteOffset !== 0 || array.byteLength !== buffer.byteLength) continue;
    try {
      buffer.transfer?.(0);
    } catch {
      // a buffer the browser keeps for itself
    }
  }
}
