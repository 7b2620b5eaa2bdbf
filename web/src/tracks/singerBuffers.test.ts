import { describe, expect, it } from 'vitest';
import { StreamStopped } from '../song/decodeAudio';
import { SINGERS_AT_ONCE, decodeAll, type Decoded, type Described } from './singerBuffers';

interface Read {
  assetId: string;
  wanted: () => boolean;
  done: boolean;
  finish(value: Decoded): void;
  fail(failure: unknown): void;
}

/** A decoder whose reads end only when the test says so. */
function fakeDecoder() {
  const reads: Read[] = [];
  const decode = (assetId: string, _renderId: string | null, _rate: number, wanted: () => boolean) =>
    new Promise<Decoded>((resolve, reject) => {
      const read: Read = {
        assetId,
        wanted,
        done: false,
        finish: (value) => ((read.done = true), resolve(value)),
        fail: (failure) => ((read.done = true), reject(failure)),
      };
      reads.push(read);
    });
  return { reads, open: () => reads.filter((read) => !read.done), decode };
}

const singers = (count: number) =>
  Array.from({ length: count }, (_, index) => {
    const singer: Described = { id: `singer-${index}`, assetId: `asset-${index}`, renderId: null, offset: 0 };
    return { singer, key: `48000:asset-${index}` };
  });

const decoded = (peak: number): Decoded => ({ buffer: {} as AudioBuffer, peak });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const failureOf = (work: Promise<unknown>) => work.then(() => null, (failure: unknown) => failure);

describe('the singers read side by side', () => {
  it('reads several at once, never more than the limit, and keeps the singers order', async () => {
    const { reads, open, decode } = fakeDecoder();
    const all = decodeAll(singers(7), 48000, () => true, decode);
    await settle();
    expect(reads.map((read) => read.assetId)).toEqual(['asset-0', 'asset-1', 'asset-2', 'asset-3'].slice(0, SINGERS_AT_ONCE));
    // The latest read always finishes first; the results still follow the singers.
    while (open().length > 0) {
      const last = open()[open().length - 1]!;
      last.finish(decoded(Number(last.assetId.slice('asset-'.length))));
      await settle();
      expect(open().length).toBeLessThanOrEqual(SINGERS_AT_ONCE);
    }
    expect(reads.length).toBe(7);
    expect((await all).map((entry) => entry.peak)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('raises the first failure in the singers order and stops the other reads', async () => {
    const { reads, open, decode } = fakeDecoder();
    const outcome = failureOf(decodeAll(singers(7), 48000, () => true, decode));
    await settle();
    reads[0]!.finish(decoded(0));
    await settle();
    const last = reads[SINGERS_AT_ONCE]!;
    last.fail(new Error('later'));
    await settle();
    // The reads still running are told to stop, and none starts after the failure.
    expect(open().map((read) => read.wanted())).toEqual(open().map(() => false));
    expect(reads.length).toBe(SINGERS_AT_ONCE + 1);
    reads[1]!.fail(new Error('earlier'));
    for (const read of open()) read.fail(new StreamStopped());
    expect(((await outcome) as Error).message).toBe('earlier');
  });

  it('ends as a stopped read when its result is no longer wanted', async () => {
    const { reads, decode } = fakeDecoder();
    let current = true;
    const outcome = failureOf(decodeAll(singers(7), 48000, () => current, decode));
    await settle();
    current = false;
    for (const read of reads) read.fail(new StreamStopped());
    expect(await outcome).toBeInstanceOf(StreamStopped);
    expect(reads.length).toBe(SINGERS_AT_ONCE);
  });
});
