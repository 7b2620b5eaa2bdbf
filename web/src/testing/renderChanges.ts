// The back end's changes reply to corrected_audio, for tests of the page's reader.
import { wavLayout } from '../domain/audio/wavSamples';

/**
 * The back end's reply of the frames of `file` in `spans` ([first frame, count]): "VRCH", the
 * header's length, the header, the span count, each span as two u64, then the spans' bytes.
 */
export function changesReply(file: Uint8Array, spans: readonly [number, number][]): Uint8Array<ArrayBuffer> {
  const layout = wavLayout(file)!;
  const width = layout.channels * (layout.bits / 8);
  const header = file.subarray(0, layout.dataOffset);
  const data = spans.map(([start, count]) => file.subarray(layout.dataOffset + start * width, layout.dataOffset + (start + count) * width));
  const out = new Uint8Array(12 + header.length + 16 * spans.length + data.reduce((sum, piece) => sum + piece.length, 0));
  const view = new DataView(out.buffer);
  out.set([0x56, 0x52, 0x43, 0x48]);
  view.setUint32(4, header.length, true);
  out.set(header, 8);
  view.setUint32(8 + header.length, spans.length, true);
  spans.forEach(([start, count], k) => {
    view.setBigUint64(12 + header.length + 16 * k, BigInt(start), true);
    view.setBigUint64(20 + header.length + 16 * k, BigInt(count), true);
  });
  let at = 12 + header.length + 16 * spans.length;
  for (const piece of data) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}
