// `ArrayBuffer.prototype.transfer` for tests of code that empties buffers: browsers have it,
// where this runtime may not.

type Movable = ArrayBuffer & { transfer?: (length?: number) => ArrayBuffer };

/** The prototype whose `transfer` a test sets, and the runtime's own (undefined where it lacks one). */
export const bufferPrototype = ArrayBuffer.prototype as Movable;
export const nativeTransfer = bufferPrototype.transfer;

/** `transfer` as browsers have it, where this runtime lacks it: the buffer is left empty. */
export function emptyingTransfer(this: ArrayBuffer, length = this.byteLength): ArrayBuffer {
  const moved = structuredClone(this, { transfer: [this] });
  return length === 0 ? new ArrayBuffer(0) : moved;
}
