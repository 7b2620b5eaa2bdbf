import { describe, expect, it } from 'vitest';
import { createEngineClient, EDITOR_CLOSED, ENGINE_NOT_READY, ENGINE_STOPPED, type EngineWorker } from './engineClient';

function fakeWorker() {
  const listeners = new Map<string, ((event: Event) => void)[]>();
  const posted: { id: number; op: string }[] = [];
  let terminated = false;
  const worker: EngineWorker = {
    postMessage: (message) => posted.push(message as { id: number; op: string }),
    addEventListener: (type, listener) => listeners.set(type, [...(listeners.get(type) ?? []), listener]),
    terminate: () => {
      terminated = true;
    },
  };
  const emit = (type: string, data?: unknown) => {
    for (const listener of listeners.get(type) ?? []) listener(new MessageEvent(type, { data }));
  };
  return { worker, posted, emit, terminated: () => terminated };
}

describe('engine client', () => {
  it('matches answers to requests by id, in whatever order they come', async () => {
    const fake = fakeWorker();
    const client = createEngineClient(fake.worker);
    const render = client.request({ op: 'render', settings: {} });
    const preview = client.request({ op: 'preview', noteId: 'n', settings: {} });
    const [first, second] = fake.posted;
    expect(first!.id).not.toBe(second!.id);
    fake.emit('message', { id: second!.id, error: 'This note is outside the recording.' });
    fake.emit('message', { id: first!.id, render: { renderId: 'render-3' } });
    await expect(render).resolves.toEqual({ render: { renderId: 'render-3' } });
    await expect(preview).rejects.toThrow('This note is outside the recording.');
  });

  it.each([
    ['without a worker', null, () => undefined, ENGINE_NOT_READY],
    ['when the worker crashes', 'worker', (fake: ReturnType<typeof fakeWorker>) => fake.emit('error'), ENGINE_STOPPED],
    ['when the editor closes', 'worker', (_fake: ReturnType<typeof fakeWorker>, close: () => void) => close(), EDITOR_CLOSED],
  ] as const)('fails the waiting requests %s', async (_name, kind, happen, message) => {
    const fake = fakeWorker();
    const client = createEngineClient(kind === null ? null : fake.worker);
    const waiting = [client.request({ op: 'render', settings: {} }), client.request({ op: 'load', wav: new Uint8Array(4) })];
    happen(fake, client.close);
    for (const request of waiting) await expect(request).rejects.toThrow(message);
    if (kind !== null) {
      expect(fake.terminated()).toBe(true);
      // The ended worker takes no more work.
      await expect(client.request({ op: 'render', settings: {} })).rejects.toThrow(ENGINE_NOT_READY);
    }
  });
});
