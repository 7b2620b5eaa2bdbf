import { MessageChannel } from 'node:worker_threads';
import { afterAll, describe, expect, it } from 'vitest';

// The runner's replies reach a test worker as messages like this one: a file of synchronous tests
// must still read them between its tests.
describe('between synchronous tests', () => {
  const channel = new MessageChannel();
  const read: unknown[] = [];
  channel.port2.on('message', (message) => read.push(message));
  afterAll(() => channel.port1.close());

  it('a message posted in one test stays unread while it runs', () => {
    channel.port1.postMessage('reply');
    expect(read).toEqual([]);
  });

  it('has been read before the next test begins', () => {
    expect(read).toEqual(['reply']);
  });
});
