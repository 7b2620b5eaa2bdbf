import { describe, expect, it } from 'vitest';
import { askOnce } from './oneShot';

/** A worker that answers the one message it gets with `event` on the handler of that name. */
function workerAnswering(handler: 'onmessage' | 'onerror' | 'onmessageerror', event: unknown) {
  const worker = {
    onmessage: null as ((event: unknown) => void) | null,
    onerror: null as ((event: unknown) => void) | null,
    onmessageerror: null as ((event: unknown) => void) | null,
    terminated: false,
    postMessage() {
      queueMicrotask(() => worker[handler]?.(event));
    },
    terminate() {
      worker.terminated = true;
    },
  };
  return worker;
}

describe('one message to a worker and its one reply', () => {
  it.each([
    ['a reply', 'onmessage' as const, { data: 'done' }, { resolves: 'done' }],
    ['a failure in the worker', 'onerror' as const, { message: 'broken' }, { rejects: 'broken' }],
    ['a failure without text', 'onerror' as const, { message: '' }, { rejects: 'The audio could not be read.' }],
    ['a reply that cannot be received', 'onmessageerror' as const, { data: null }, { rejects: 'The audio could not be read.' }],
  ])('settles on %s and ends the worker', async (_name, handler, event, outcome) => {
    const worker = workerAnswering(handler, event);
    const reply = askOnce<string>(worker as unknown as Worker, 'job', [], 'The audio could not be read.');
    if ('resolves' in outcome) await expect(reply).resolves.toBe(outcome.resolves);
    else await expect(reply).rejects.toThrow(outcome.rejects);
    expect(worker.terminated).toBe(true);
  });
});
