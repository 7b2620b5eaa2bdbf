import { describe, expect, it, vi } from 'vitest';
import { callEngine, ENGINE_LOAD_FAILED, loadEngine, type EngineExports, type EngineRequest } from './engineCalls';

/**
 * A stand-in module over real linear memory: a bump allocator, and calls that record their input
 * and answer with the reply and audio the test sets.
 */
function fakeEngine(options: { status?: number; reply?: string; audio?: number[]; allocFails?: boolean; throws?: boolean } = {}) {
  const memory = new WebAssembly.Memory({ initial: 1 });
  let next = 1024;
  const live = new Map<number, number>();
  const calls: { name: string; input: Uint8Array }[] = [];
  const place = (bytes: Uint8Array) => {
    const at = next;
    next += bytes.length + 8;
    new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
    return at;
  };
  const reply = new TextEncoder().encode(options.reply ?? '{"ok":true}');
  const replyAt = place(reply);
  const audio = new Uint8Array(options.audio ?? []);
  const audioAt = place(audio);
  const run = (name: string) => (address: number, length: number) => {
    calls.push({ name, input: new Uint8Array(memory.buffer, address, length).slice() });
    if (options.throws) throw new Error('unreachable executed');
    // A call that grows the memory detaches every view taken before it.
    memory.grow(1);
    return options.status ?? 0;
  };
  const x: EngineExports = {
    memory,
    alloc: (length) => {
      if (options.allocFails) return 0;
      const at = next;
      next += length + 8;
      live.set(at, length);
      return at;
    },
    dealloc: (address, length) => {
      expect(live.get(address)).toBe(length);
      live.delete(address);
    },
    load_wav: run('load_wav'),
    command: run('command'),
    reply_ptr: () => replyAt,
    reply_len: () => reply.length,
    audio_ptr: () => audioAt,
    audio_len: () => audio.length,
  };
  return { x, calls, live };
}

describe('callEngine', () => {
  it('copies the WAV in for a load, answers the reply under the id and releases the input', () => {
    const engine = fakeEngine({ reply: '{"analysis":{"notes":[]},"audio":{"assetId":"asset-1"}}', audio: [9, 9] });
    const wav = new Uint8Array([82, 73, 70, 70, 1, 2, 3]);
    const { answer, transfer } = callEngine(engine.x, { id: 4, op: 'load', wav: wav.buffer });
    expect(engine.calls).toEqual([{ name: 'load_wav', input: wav }]);
    expect(answer).toEqual({ id: 4, analysis: { notes: [] }, audio: { assetId: 'asset-1' } });
    expect(transfer).toEqual([]);
    expect(engine.live.size).toBe(0);
  });

  it.each<[string, EngineRequest, object]>([
    ['render', { id: 1, op: 'render', settings: { correctionAmount: 1 } }, { op: 'render', settings: { correctionAmount: 1 } }],
    [
      'preview',
      { id: 2, op: 'preview', noteId: 'analysis-2-note-0', settings: { noteOverrides: [] } },
      { op: 'preview', noteId: 'analysis-2-note-0', settings: { noteOverrides: [] } },
    ],
  ])('sends a %s as the JSON of its fields and transfers a copy of the audio', (_name, request, sent) => {
    const engine = fakeEngine({ reply: '{"start":1.5,"settings":{}}', audio: [1, 2, 3, 4] });
    const { answer, transfer } = callEngine(engine.x, request);
    expect(engine.calls[0]!.name).toBe('command');
    expect(JSON.parse(new TextDecoder().decode(engine.calls[0]!.input))).toEqual(sent);
    expect(answer).toMatchObject({ id: request.id, start: 1.5, settings: {} });
    const audio = (answer as { audio: ArrayBuffer }).audio;
    expect(Array.from(new Uint8Array(audio))).toEqual([1, 2, 3, 4]);
    expect(transfer).toEqual([audio]);
    // A copy, not a view of the module's memory, so that transferring it detaches nothing there.
    expect(audio).not.toBe(engine.x.memory.buffer);
    expect(engine.live.size).toBe(0);
  });

  it.each([
    ['a non-zero status, with the reply text', { status: 1, reply: '{"error":"This note is outside the recording."}' }, 'This note is outside the recording.'],
    ['an exception, with its message, input still released', { throws: true }, 'unreachable executed'],
    ['alloc giving 0, without copying to address 0', { allocFails: true }, 'The audio engine is out of memory.'],
  ])('answers {id, error} for %s', (_name, options, message) => {
    const engine = fakeEngine(options);
    const before = new Uint8Array(engine.x.memory.buffer, 0, 16).slice();
    const { answer, transfer } = callEngine(engine.x, { id: 7, op: 'render', settings: {} });
    expect(answer).toEqual({ id: 7, error: message });
    expect(transfer).toEqual([]);
    expect(engine.live.size).toBe(0);
    expect(new Uint8Array(engine.x.memory.buffer, 0, 16)).toEqual(before);
  });
});

describe('loadEngine', () => {
  it.each([
    ['an answer that is not OK', () => Promise.resolve(new Response('missing', { status: 404 }))],
    ['a failed fetch', () => Promise.reject(new TypeError('network'))],
  ])('fails with the page text on %s', async (_name, fetcher) => {
    await expect(loadEngine(fetcher, new URL('http://x/phone/engine.wasm'))).rejects.toThrow(ENGINE_LOAD_FAILED);
  });

  it('instantiates the module with no imports from the fetched bytes', async () => {
    // The smallest module exporting the calling convention's names is not needed: one that
    // lacks them must be refused rather than called.
    const empty = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
    const fetcher = vi.fn(() => Promise.resolve(new Response(empty)));
    const url = new URL('http://x/phone/engine.wasm');
    await expect(loadEngine(fetcher, url)).rejects.toThrow(ENGINE_LOAD_FAILED);
    expect(fetcher).toHaveBeenCalledWith(url);
  });
});
