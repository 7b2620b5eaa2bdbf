import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubWorkers } from '../testing/workerStub';
import { requestBody } from './requestBody';

const LARGE = 8 << 20;

afterEach(() => vi.unstubAllGlobals());

describe('a raw request body', () => {
  it('goes as it is while small', async () => {
    const posted = stubWorkers(() => null);
    const bytes = new Uint8Array(LARGE - 1);
    expect(await requestBody(bytes, true)).toBe(bytes);
    expect(posted).toEqual([]);
  });

  it('goes as a blob made in a worker when song-sized, moved there only when the caller gave it up', async () => {
    const posted = stubWorkers((message) => new Blob([message as Uint8Array<ArrayBuffer>]));
    const kept = new Uint8Array(LARGE).fill(7);
    const body = await requestBody(kept);
    expect(body).toBeInstanceOf(Blob);
    expect((body as Blob).size).toBe(LARGE);
    // The caller's bytes stay whole: a copy was moved.
    expect(kept.byteLength).toBe(LARGE);
    expect(posted[0]!.moved).toEqual([(posted[0]!.message as Uint8Array).buffer]);
    expect((posted[0]!.message as Uint8Array).buffer).not.toBe(kept.buffer);

    const given = new Uint8Array(LARGE);
    const buffer = given.buffer;
    await requestBody(given, true);
    expect(posted[1]!.moved).toEqual([buffer]);
    expect((posted[1]!.message as Uint8Array).buffer).toBe(buffer);
  });

  it('copies a view into a larger buffer rather than moving the whole buffer away', async () => {
    const posted = stubWorkers((message) => new Blob([message as Uint8Array<ArrayBuffer>]));
    const larger = new Uint8Array(LARGE + 16);
    const view = larger.subarray(16);
    await requestBody(view, true);
    expect((posted[0]!.message as Uint8Array).buffer).not.toBe(larger.buffer);
    expect((posted[0]!.message as Uint8Array).byteLength).toBe(LARGE);
  });
});
