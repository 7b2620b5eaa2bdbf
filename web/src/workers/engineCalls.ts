// The phone engine's calling convention, kept apart from the worker's message loop so that it
// runs under test with a stand-in module: bytes in through `alloc`, a JSON reply and an audio
// buffer out through the reply and audio exports.

export const ENGINE_LOAD_FAILED = 'Could not load the audio engine.';

/** The module's exports; every number is a 32-bit integer, addresses are offsets into `memory`. */
export interface EngineExports {
  memory: WebAssembly.Memory;
  alloc(length: number): number;
  dealloc(address: number, length: number): void;
  load_wav(address: number, length: number): number;
  command(address: number, length: number): number;
  reply_ptr(): number;
  reply_len(): number;
  audio_ptr(): number;
  audio_len(): number;
}

export type EngineRequest =
  | { id: number; op: 'load'; wav: Uint8Array | ArrayBuffer }
  | { id: number; op: 'render'; settings: unknown }
  | { id: number; op: 'preview'; noteId: string; settings: unknown };

/** The engine's reply fields under the request's id, the audio bytes added for render and preview. */
export type EngineAnswer = ({ id: number; error: string }) | ({ id: number; audio?: ArrayBuffer } & Record<string, unknown>);

interface Answered {
  answer: EngineAnswer;
  transfer: ArrayBuffer[];
}

const EXPORT_NAMES = ['alloc', 'dealloc', 'load_wav', 'command', 'reply_ptr', 'reply_len', 'audio_ptr', 'audio_len'] as const;

/** Fetches the module and instantiates it with no imports; fails with the page's own text. */
export async function loadEngine(fetcher: (url: URL) => Promise<Response>, url: URL): Promise<EngineExports> {
  let response: Response;
  try {
    response = await fetcher(url);
  } catch {
    throw new Error(ENGINE_LOAD_FAILED);
  }
  if (!response.ok) throw new Error(ENGINE_LOAD_FAILED);
  const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});
  const x = instance.exports as Record<string, unknown>;
  if (!(x.memory instanceof WebAssembly.Memory) || EXPORT_NAMES.some((name) => typeof x[name] !== 'function')) {
    throw new Error(ENGINE_LOAD_FAILED);
  }
  return x as unknown as EngineExports;
}

function inputOf(request: EngineRequest): Uint8Array {
  if (request.op === 'load') return request.wav instanceof Uint8Array ? request.wav : new Uint8Array(request.wav);
  const { id: _id, ...fields } = request;
  return new TextEncoder().encode(JSON.stringify(fields));
}

/** Copies `input` into the module, runs `call` on it and releases it whatever happens. */
function withInput(x: EngineExports, input: Uint8Array, call: (address: number, length: number) => number): number {
  const address = x.alloc(input.length);
  // Address 0 is writable memory in WebAssembly: a failed allocation must not become a copy there.
  if (address === 0) throw new Error('The audio engine is out of memory.');
  try {
    new Uint8Array(x.memory.buffer, address, input.length).set(input);
    return call(address, input.length);
  } finally {
    x.dealloc(address, input.length);
  }
}

/** Runs one request against the engine: the answer to post and the buffers to transfer with it. */
export function callEngine(x: EngineExports, request: EngineRequest): Answered {
  const { id } = request;
  try {
    const input = inputOf(request);
    const status = withInput(x, input, (address, length) =>
      request.op === 'load' ? x.load_wav(address, length) : x.command(address, length),
    );
    // Views are taken only now: the call may have grown the memory and detached older ones.
    const replyText = new TextDecoder().decode(new Uint8Array(x.memory.buffer, x.reply_ptr(), x.reply_len()));
    const reply = JSON.parse(replyText) as Record<string, unknown>;
    if (status !== 0) {
      const text = typeof reply.error === 'string' ? reply.error : 'The audio operation could not finish. Please try again.';
      return { answer: { id, error: text }, transfer: [] };
    }
    if (request.op === 'load') return { answer: { ...reply, id }, transfer: [] };
    const audio = new Uint8Array(x.memory.buffer, x.audio_ptr(), x.audio_len()).slice().buffer;
    return { answer: { ...reply, id, audio }, transfer: [audio] };
  } catch (failure) {
    return { answer: { id, error: failure instanceof Error ? failure.message : String(failure) }, transfer: [] };
  }
}
