// The streaming worker's whole behaviour, apart from the browser objects it is given: one stage's
// audio blocks to its live session's WebSocket and the processed blocks back to the mix
// processor. Any failure is final; the stage then plays dry until the bridge is replaced.
import { messageType, type StageInput, type StageMessage } from '../../domain/mix';

/** The socket calls the relay makes; a browser WebSocket has them all. */
export interface RelaySocket {
  readonly readyState: number;
  readonly bufferedAmount: number;
  binaryType: BinaryType;
  send(data: ArrayBuffer): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface RelayPort {
  postMessage(message: StageMessage, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
  start(): void;
}

interface RelayDeps {
  connect(endpoint: string): RelaySocket;
  now(): number;
  setInterval(run: () => void, ms: number): unknown;
  setTimeout(run: () => void, ms: number): unknown;
  /** Tells the bridge why the relay failed. */
  report(message: { error: string }): void;
}

export interface RelayStart {
  port: RelayPort;
  id: number;
  endpoint: string;
}

const CONNECT_TIMEOUT_MS = 3000;
const WATCHDOG_PERIOD_MS = 250;
const ANSWER_TIMEOUT_MS = 3000;
/** Blocks in flight and queued together; one more fails the stream. */
const MAX_OUTSTANDING = 96;
const MAX_BUFFERED_BYTES = 1_048_576;
const HEADER_BYTES = 24;
const REPLY_HEADER_BYTES = 12;
const MAX_SONG_SECONDS = 86_400;
const CONNECTING = 0;
const OPEN = 1;

export const RELAY_TEXT = {
  timedOut: 'Nectar audio connection timed out.',
  failed: 'The audio connection failed.',
  closed: 'The audio connection closed.',
  invalid: 'Invalid Nectar audio response.',
  unexpected: 'Nectar returned an unexpected audio block.',
  stalled: 'The audio connection stalled.',
  silent: 'Nectar stopped returning audio.',
} as const;

type InputBlock = StageInput;

function isInput(value: unknown, id: number): value is InputBlock {
  if (messageType(value) !== 'vst-input') return false;
  const block = value as Partial<InputBlock>;
  return block.id === id && block.pcm instanceof Float32Array && typeof block.start === 'number';
}

/** The packet the session's endpoint takes: the 24-byte header and the planar samples as given. */
export function streamPacket(id: number, block: InputBlock): { bytes: ArrayBuffer; frames: number } {
  const frames = Math.floor(block.pcm.length / (block.channels === 4 ? 4 : 2));
  const song = typeof block.song === 'number' && Number.isFinite(block.song) && block.song >= 0 && block.song <= MAX_SONG_SECONDS ? block.song : -1;
  const bytes = new ArrayBuffer(HEADER_BYTES + block.pcm.byteLength);
  const view = new DataView(bytes);
  view.setUint32(0, id, true);
  view.setUint32(4, frames, true);
  view.setFloat64(8, block.start, true);
  view.setFloat64(16, song, true);
  // The samples stay in the host's order; every supported host is little-endian, as the wire is.
  new Float32Array(bytes, HEADER_BYTES, block.pcm.length).set(block.pcm);
  return { bytes, frames };
}

export function startRelay({ port, id, endpoint }: RelayStart, deps: RelayDeps): void {
  const inFlight = new Map<number, { frames: number; sent: number }>();
  const queue: InputBlock[] = [];
  let failed = false;
  const socket = deps.connect(endpoint);
  socket.binaryType = 'arraybuffer';

  const fail = (text: string) => {
    if (failed) return;
    failed = true;
    try {
      socket.close();
    } catch {
      // Already closing; nothing more to release.
    }
    inFlight.clear();
    queue.length = 0;
    port.postMessage({ type: 'vst-failed', id });
    deps.report({ error: text });
  };

  const send = (block: InputBlock) => {
    const { bytes, frames } = streamPacket(id, block);
    inFlight.set(block.start, { frames, sent: deps.now() });
    socket.send(bytes);
  };

  deps.setTimeout(() => {
    if (!failed && socket.readyState === CONNECTING) fail(RELAY_TEXT.timedOut);
  }, CONNECT_TIMEOUT_MS);

  socket.onopen = () => {
    if (failed) return;
    for (const block of queue.splice(0)) send(block);
  };
  socket.onerror = () => fail(RELAY_TEXT.failed);
  socket.onclose = () => fail(RELAY_TEXT.closed);
  socket.onmessage = (event: MessageEvent) => {
    if (failed) return;
    const data: unknown = event.data;
    if (typeof data === 'string') {
      fail(data);
      return;
    }
    if (!(data instanceof ArrayBuffer) || data.byteLength < REPLY_HEADER_BYTES) {
      fail(RELAY_TEXT.invalid);
      return;
    }
    const view = new DataView(data);
    const start = view.getFloat64(0, true);
    const block = inFlight.get(start);
    if (block === undefined || data.byteLength !== REPLY_HEADER_BYTES + 8 * block.frames) {
      fail(RELAY_TEXT.unexpected);
      return;
    }
    inFlight.delete(start);
    const pcm = new Float32Array(data, REPLY_HEADER_BYTES, 2 * block.frames);
    port.postMessage({ type: 'vst-output', id, start, latency: view.getUint32(8, true), pcm }, [data]);
  };

  port.onmessage = (event: MessageEvent) => {
    if (failed || !isInput(event.data, id)) return;
    if (inFlight.size + queue.length >= MAX_OUTSTANDING || socket.bufferedAmount > MAX_BUFFERED_BYTES) {
      fail(RELAY_TEXT.stalled);
      return;
    }
    if (socket.readyState === OPEN) send(event.data);
    else queue.push(event.data);
  };

  deps.setInterval(() => {
    if (failed) return;
    // The map keeps sending order, so its first entry is the oldest block.
    const oldest = inFlight.values().next();
    if (!oldest.done && deps.now() - oldest.value.sent > ANSWER_TIMEOUT_MS) fail(RELAY_TEXT.silent);
  }, WATCHDOG_PERIOD_MS);

  port.start();
}
