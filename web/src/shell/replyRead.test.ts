import { describe, expect, it } from 'vitest';
import { replyBytes } from './replyRead';

/** A reply whose body comes in these pieces as a byte stream, then ends (or fails). */
function reply(pieces: readonly number[], { length, fails = false }: { length?: number; fails?: boolean } = {}): { response: Response; bytes: Uint8Array } {
  const total = pieces.reduce((sum, size) => sum + size, 0);
  const bytes = new Uint8Array(total);
  for (let i = 0; i < total; i += 1) bytes[i] = (i * 7 + 3) % 251;
  let next = 0;
  let at = 0;
  const body = new ReadableStream({
    type: 'bytes',
    pull(controller) {
      if (next === pieces.length) {
        if (fails) return controller.error(new Error('connection lost'));
        controller.close();
        // A read waiting with a buffer of its own ends only once told that nothing came.
        controller.byobRequest?.respond(0);
        return;
      }
      const size = pieces[next++]!;
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
  const headers = length === undefined ? undefined : { 'content-length': String(length) };
  return { response: new Response(body, { headers }), bytes };
}

describe('a reply read as bytes', () => {
  // Pieces smaller than a read, larger than one (1 MiB), and ending inside one.
  it.each([
    ['in one piece', [5000]],
    ['in uneven pieces', [1, 3000, 17, (1 << 20) + 5, 2]],
  ])('comes whole into a buffer of its announced length, %s', async (_, pieces) => {
    const { response, bytes } = reply(pieces, { length: pieces.reduce((sum, size) => sum + size, 0) });
    const read = await replyBytes(response);
    expect(read.buffer.byteLength).toBe(bytes.length);
    // Compared byte by byte here: a deep comparison of a megabyte takes seconds.
    expect(read.length).toBe(bytes.length);
    expect(read.findIndex((value, i) => value !== bytes[i])).toBe(-1);
  });

  it('is read as fetch reads it without a length, and is only what came when cut short', async () => {
    const unannounced = reply([10, 20]);
    expect(await replyBytes(unannounced.response)).toEqual(unannounced.bytes);
    const short = reply([10, 20], { length: 100 });
    const read = await replyBytes(short.response);
    expect(read).toEqual(short.bytes);
    expect(read.buffer.byteLength).toBe(30);
  });

  it('fails as the body fails', async () => {
    await expect(replyBytes(reply([10], { length: 20, fails: true }).response)).rejects.toThrow('connection lost');
  });
});
