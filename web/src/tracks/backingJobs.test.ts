import { afterEach, describe, expect, it, vi } from 'vitest';
import { runWorker } from './backingJobs';

class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  posted: { message: unknown; transfer: Transferable[] }[] = [];
  terminated = false;
  postMessage(message: unknown, transfer: Transferable[]) {
    this.posted.push({ message, transfer });
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

afterEach(() => vi.useRealTimers());

describe('runWorker', () => {
  it('posts with the transfer list, answers the reply and ends the worker', async () => {
    const worker = new FakeWorker();
    const samples = new Float32Array(4);
    const job = runWorker<{ grid: number }>('beatGrid', { samples }, [samples.buffer], null, () => worker as unknown as Worker);
    expect(worker.posted[0]!.transfer).toEqual([samples.buffer]);
    worker.answer({ grid: 3 });
    expect(await job.reply).toEqual({ grid: 3 });
    expect(worker.terminated).toBe(true);
  });

  it.each([
    ['an error reply', (worker: FakeWorker) => worker.answer({ error: true })],
    ['the alignment sentence', (worker: FakeWorker) => worker.answer({ error: 'Automatic alignment could not finish.' })],
    ['a worker error', (worker: FakeWorker) => worker.onerror?.()],
  ])('gives no result for %s', async (_name, fail) => {
    const worker = new FakeWorker();
    const job = runWorker('chords', {}, [], null, () => worker as unknown as Worker);
    fail(worker);
    expect(await job.reply).toBeNull();
    expect(worker.terminated).toBe(true);
  });

  it('gives up at its time limit and ignores a late reply', async () => {
    vi.useFakeTimers();
    const worker = new FakeWorker();
    const job = runWorker('backingKey', {}, [], 30_000, () => worker as unknown as Worker);
    vi.advanceTimersByTime(29_999);
    expect(worker.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    worker.answer({ result: {} });
    expect(await job.reply).toBeNull();
    expect(worker.terminated).toBe(true);
  });

  it('answers null when the worker cannot start, and when ended early', async () => {
    const refused = runWorker('alignment', {}, [], 45_000, () => {
      throw new Error('refused');
    });
    expect(await refused.reply).toBeNull();
    const worker = new FakeWorker();
    const job = runWorker('alignment', {}, [], 45_000, () => worker as unknown as Worker);
    job.end();
    worker.answer({ result: {} });
    expect(await job.reply).toBeNull();
  });
});
