// Song-length replies read by a worker of the page against the same replies read on the page's
// thread: the same values and the same failures, and the events sent before a reply still first.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyChain, toChainSpec } from '../domain/chain';
import { stubReplyReaders } from '../testing/replyReaders';
import { rawCommandRequest } from './bridge';
import { DesktopService } from './desktopService';
import { replyReader } from './replyWorkers';
import { bytesReply, installShell, jsonReply, type Reply } from './testBridge';

afterEach(() => void vi.unstubAllGlobals());

const busy = { code: 'busy', operation: 'processing', message: 'Another audio operation is still running.' };
const prepared = {
  ticket: 'session-3',
  manifest: { version: 1, analysis: { frames: Array.from({ length: 3000 }, (_, i) => ({ timeSeconds: i / 100, frequencyHz: 200 + i, confidence: 0.5 })) } },
};
const preparedBytes = new TextEncoder().encode(JSON.stringify(prepared));
const seqReply = (reply: Response, seq: number) => (reply.headers.set('x-varelune-seq', String(seq)), reply);

type Call = () => Promise<unknown>;
const calls: [string, Call][] = [
  ['prepare_session', () => DesktopService.prepareSession('/songs/a.vlsession')],
  ['prepared_backing', () => DesktopService.preparedBacking('session-3')],
  ['corrected_audio', () => DesktopService.correctedAudio({ renderId: 'render-4' })],
  ['original_audio', () => DesktopService.originalAudio({ assetId: 'asset-1' })],
  ['vst3_chain_render', () => DesktopService.vst3ChainRenderFloat(toChainSpec(emptyChain()), { sampleRate: 48_000, channels: [new Float32Array(64).fill(0.25)] })],
];

/** What the call gives, by a worker or on the page's thread, with the sequence numbers waited for. */
async function outcome(byWorker: boolean, call: Call, reply: Reply): Promise<unknown> {
  vi.unstubAllGlobals();
  if (byWorker) stubReplyReaders();
  else vi.stubGlobal('Worker', undefined);
  const shell = installShell(reply);
  try {
    const value = await call();
    return { value: value instanceof Uint8Array ? ['bytes', ...value] : value, caughtUp: shell.caughtUp };
  } catch (failure) {
    return { failed: failure, caughtUp: shell.caughtUp };
  }
}

describe.each(calls)('%s read by a worker', (_command, call) => {
  it.each<[string, Reply]>([
    ['the prepared session', () => seqReply(bytesReply(preparedBytes), 4)],
    ['bytes', () => bytesReply(new Uint8Array([1, 2, 3, 250]))],
    ['no bytes', () => bytesReply(new Uint8Array(0))],
    ['bytes that are not JSON', () => bytesReply(new TextEncoder().encode('{"ticket": "t", '))],
    ['a refusal after events', () => seqReply(jsonReply(busy, 400), 9)],
    ['a refusal as text', () => new Response('Command not allowed', { status: 403 })],
    ['a lost connection', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('%s: the same as read on the page’s thread', async (_name, reply) => {
    const direct = await outcome(false, call, reply);
    expect(await outcome(true, call, reply)).toEqual(direct);
  });
});

describe('a reply read by a worker', () => {
  it('gives the prepared session parsed and the bytes moved to the page', async () => {
    const readers = stubReplyReaders();
    installShell(() => bytesReply(preparedBytes));
    expect(await DesktopService.prepareSession('/songs/a.vlsession')).toEqual(prepared);
    installShell(() => bytesReply(new Uint8Array([7, 8])));
    expect(await DesktopService.preparedBacking('session-3')).toEqual(new Uint8Array([7, 8]));
    expect(readers.asked.map(({ request, reading }) => [request.url, JSON.parse(request.init.body as string), reading.kind])).toEqual([
      ['/ipc/prepare_session', { request: { path: '/songs/a.vlsession' } }, 'json'],
      ['/ipc/prepared_backing', { request: { ticket: 'session-3' } }, 'bytes'],
    ]);
  });

  it('sends a chain render’s body as the page sends it, with its address and identity', async () => {
    const readers = stubReplyReaders();
    installShell(() => bytesReply(new Uint8Array([5])), { kind: 'serve', token: 'tok', page: 'p1' });
    await DesktopService.vst3ChainRenderFloat(toChainSpec(emptyChain()), { sampleRate: 48_000, channels: [new Float32Array(8)] });
    const { request } = readers.asked[0]!;
    expect(request.url).toBe('/ipc/vst3_chain_render');
    expect(request.init.headers).toEqual({ 'x-varelune-token': 'tok', 'x-varelune-page': 'p1', 'content-type': 'application/octet-stream' });
    vi.stubGlobal('Worker', undefined);
    const shell = installShell(() => bytesReply(new Uint8Array([5])));
    await DesktopService.vst3ChainRenderFloat(toChainSpec(emptyChain()), { sampleRate: 48_000, channels: [new Float32Array(8)] });
    expect(new Uint8Array(await (request.init.body as Blob).arrayBuffer())).toEqual(shell.sent[0]!.bytes);
  });
});

describe('a song-sized body of bytes sent by a reader', () => {
  it('is moved to the reader, and never sent again from the page once gone', async () => {
    const readers = stubReplyReaders();
    const shell = installShell(() => Promise.reject(new TypeError('Failed to fetch')));
    const body = new Uint8Array(8 << 20).fill(3);
    await expect(replyReader({ kind: 'bytes' })(rawCommandRequest('vst3_chain_render', body))).rejects.toThrow('Failed to fetch');
    expect(readers.moved).toEqual([[body.buffer]]);
    // The reader's fetch alone: the page did not send a body it no longer holds.
    expect(shell.sent).toHaveLength(1);
  });
});
