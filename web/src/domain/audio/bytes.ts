/** The pieces' bytes, one after another, in one new buffer. */
export function joinedBytes(pieces: readonly Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

/** A reply of the frames that differ from an earlier render begins with these four bytes; a whole file with "RIFF". */
const CHANGES_MAGIC = [0x56, 0x52, 0x43, 0x48]; // "VRCH"

/** Whether `bytes` begin as a reply of render changes does. */
export function isChangesReply(bytes: Uint8Array): boolean {
  return bytes.length >= CHANGES_MAGIC.length && CHANGES_MAGIC.every((value, i) => bytes[i] === value);
}
