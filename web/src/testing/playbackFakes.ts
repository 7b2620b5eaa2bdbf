// An audio context whose render clock keeps running while the page schedules, its buffers and
// sources, and the mix host and desktop service the playback engine talks to, for engine tests.
// A test file mocks the engine's host and shell modules with `fakeHostModule` and `fakeShellModule`.
import { afterAll, beforeAll, beforeEach, vi } from 'vitest';
import type { ChainKey } from '../domain/chain';
import type { SongClock } from '../domain/mix';
import type { MixHostCallbacks } from '../playback/MixProcessorHost';

export const RATE = 44_100;
export const QUANTUM = 128;

/**
 * The audio thread's side: the first frame of the block it renders now, and the frames it renders
 * while the page is held up just before its n-th source start.
 */
export const clock = { frame: 0, stalls: [] as number[], starts: 0 };
/** Every song clock the engine gave the processor's transport, and the note clocks by lane. */
export const transports: SongClock[] = [];
export const noteClocks: { clock: SongClock; lane: number }[] = [];
/**
 * How the webview treats resume(): at once, or (as a desktop webview does) only inside a user
 * gesture, leaving one asked for outside a gesture pending for ever.
 */
export const webview = { gestureOnly: false, inGesture: false };
/** The length of every file the contexts decoded. */
export const decoded: number[] = [];

/** The bytes the back end answers original_audio and corrected_audio with: by default none the page reads itself. */
export const replies = {
  original: new Uint8Array(4),
  corrected: new Uint8Array(4),
  asked: [] as string[],
  bases: [] as (string | undefined)[],
  /** The reply to an ask that names the render the page holds, when it differs from the whole file. */
  changes: null as ((base: string) => Uint8Array<ArrayBuffer> | null) | null,
};

/** What the fake mix host was told and how its chain calls answer. */
export const host = {
  /** The callbacks of the latest host made: the processor's reports are played through them. */
  callbacks: null as MixHostCallbacks | null,
  created: 0,
  closed: 0,
  syncs: 0,
  syncChain: (_key: ChainKey): Promise<void> => Promise.resolve(),
  reloadChain: (_key: ChainKey): Promise<void> => Promise.resolve(),
  monitor: [] as boolean[],
};

export function fakeHostModule() {
  return {
    MixProcessorHost: {
      create: (_context: unknown, callbacks: MixHostCallbacks) => {
        host.callbacks = callbacks;
        host.created += 1;
        return Promise.resolve({
          node: {}, latency: 0, noteGains() {}, voices() {}, leadMute() {}, update() {}, flush() {}, source() {}, retainChains() {},
          close: () => void (host.closed += 1),
          monitor: (_mix: unknown, hasBacking: boolean) => void host.monitor.push(hasBacking),
          syncChain: (key: ChainKey) => {
            host.syncs += 1;
            return host.syncChain(key);
          },
          reloadChain: (key: ChainKey) => host.reloadChain(key),
          noteClock: (songClock: SongClock, lane = 0) => void noteClocks.push({ clock: songClock, lane }),
          transport: (songClock: SongClock) => transports.push(songClock),
        });
      },
    },
  };
}

type RenderAsk = { renderId: string; baseRenderId?: string };

function correctedBytes({ renderId, baseRenderId }: RenderAsk): Uint8Array {
  replies.asked.push(renderId);
  replies.bases.push(baseRenderId);
  const changes = baseRenderId === undefined ? null : (replies.changes?.(baseRenderId) ?? null);
  return changes ?? replies.corrected;
}

/** Replies the fake back end holds for a worker's fetch, by their address. */
const held = new Map<string, Uint8Array>();

/** A reply's bytes held at an address of their own, for a worker to fetch. */
function addressOf(bytes: Uint8Array): string {
  const url = `/ipc/fake-reply-${held.size}-${Math.random()}`;
  held.set(url, bytes);
  return url;
}

/** The back end's side of a worker's fetch: the reply held at that address, once. */
async function fetchHeld(url: string): Promise<Response> {
  const bytes = held.get(url);
  held.delete(url);
  if (bytes === undefined) throw new TypeError('Failed to fetch');
  return new Response(bytes as Uint8Array<ArrayBuffer>, { headers: { 'content-type': 'application/octet-stream' } });
}

/** Hands `send` (a reply reader, when the test stubs workers) the command, as `invokeElsewhere` does. */
async function sentElsewhere(bytes: Uint8Array, send: (request: { url: string; init: object }) => Promise<{ kind: string }>) {
  const reply = await send({ url: addressOf(bytes), init: { method: 'GET' } });
  if (reply.kind === 'rejected') throw (reply as unknown as { rejected: unknown }).rejected;
  return reply;
}

export function fakeShellModule() {
  return {
    DesktopService: {
      originalAudioStream: () => Promise.resolve(new Response(replies.original as Uint8Array<ArrayBuffer>).body),
      originalAudioElsewhere: (_request: unknown, send: Parameters<typeof sentElsewhere>[1]) => sentElsewhere(replies.original, send),
      correctedAudioStream: (request: RenderAsk) => Promise.resolve(new Response(correctedBytes(request) as Uint8Array<ArrayBuffer>).body),
      correctedAudioElsewhere: (request: RenderAsk, send: Parameters<typeof sentElsewhere>[1]) => sentElsewhere(correctedBytes(request), send),
    },
    normaliseError: (failure: unknown) => failure,
  };
}

export class FakeBuffer {
  readonly numberOfChannels: number;
  readonly duration: number;
  readonly length: number;
  readonly sampleRate = RATE;
  private readonly data: Float32Array;
  constructor(options: { length: number; numberOfChannels?: number }, level = 0.5) {
    this.length = options.length;
    this.numberOfChannels = options.numberOfChannels ?? 1;
    this.duration = this.length / RATE;
    this.data = new Float32Array(this.length).fill(level);
  }
  getChannelData(_channel = 0) {
    return this.data;
  }
  copyToChannel(source: Float32Array, _channel = 0, startInChannel = 0) {
    this.data.set(source, startInChannel);
  }
}

/** A buffer the page makes itself: silent until written, as the webview's are. */
class BlankBuffer extends FakeBuffer {
  constructor(options: { length: number; numberOfChannels?: number }) {
    super(options, 0);
  }
}

export class FakeParam {
  value = 1;
  setValueAtTime() {}
  linearRampToValueAtTime() {}
  setTargetAtTime() {}
  cancelScheduledValues() {}
}

/** A buffer source as the audio thread plays it: from its start time, or from the next block when that time has passed. */
export class FakeSource {
  static all: FakeSource[] = [];
  buffer: FakeBuffer | null = null;
  playbackRate = new FakeParam();
  loop = false;
  loopStart = 0;
  loopEnd = 0;
  onended: (() => void) | null = null;
  /** The context frame its first sample is heard at, and that sample's song frame. */
  heard: { frame: number; offset: number } | null = null;
  stopped = false;
  constructor() {
    FakeSource.all.push(this);
  }
  connect() {}
  disconnect() {}
  start(when: number, offset = 0) {
    clock.frame += clock.stalls[clock.starts] ?? 0;
    clock.starts += 1;
    const wanted = Math.round(when * RATE);
    const frame = wanted >= clock.frame + QUANTUM ? wanted : clock.frame + QUANTUM;
    this.heard = { frame, offset: Math.round(offset * RATE) };
  }
  stop() {
    this.stopped = true;
  }
}

export class SteppingContext {
  static all: SteppingContext[] = [];
  sampleRate = RATE;
  state: AudioContextState = webview.gestureOnly ? 'suspended' : 'running';
  resumes = 0;
  suspends = 0;
  closed = false;
  onstatechange: (() => void) | null = null;
  constructor() {
    SteppingContext.all.push(this);
  }
  destination = {};
  get currentTime() {
    return clock.frame / RATE;
  }
  createDelay() {
    return { delayTime: new FakeParam(), connect() {}, disconnect() {} };
  }
  createGain() {
    return { gain: new FakeParam(), connect() {}, disconnect() {} };
  }
  createBufferSource() {
    return new FakeSource();
  }
  createBuffer(channels: number, length: number) {
    return new FakeBuffer({ length, numberOfChannels: channels });
  }
  decodeAudioData(bytes: ArrayBuffer) {
    decoded.push(bytes.byteLength);
    return Promise.resolve(new FakeBuffer({ length: 4 * RATE, numberOfChannels: 2 }));
  }
  resume() {
    this.resumes += 1;
    if (this.state !== 'running' && webview.gestureOnly && !webview.inGesture) return new Promise<void>(() => {});
    // The audio thread starts a little later: the state changes before the promise settles.
    return Promise.resolve().then(() => void (this.state = 'running'));
  }
  suspend() {
    this.suspends += 1;
    return Promise.resolve().then(() => {
      this.state = 'suspended';
      this.onstatechange?.();
    });
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

/** A real press: the webview lets a resume asked for during it take effect. */
export function press(type: 'pointerdown' | 'keydown'): void {
  webview.inGesture = true;
  document.body.dispatchEvent(new Event(type, { bubbles: true }));
  webview.inGesture = false;
}

/**
 * The fake audio thread and back end for a test file: the globals stand in for the file's tests,
 * and every test starts from a fresh thread and back end.
 */
export function usePlaybackFakes(): void {
  beforeAll(() => {
    vi.stubGlobal('AudioContext', SteppingContext);
    vi.stubGlobal('AudioBuffer', BlankBuffer);
    vi.stubGlobal('fetch', fetchHeld);
  });
  afterAll(() => void vi.unstubAllGlobals());
  beforeEach(resetPlaybackFakes);
}

/** Back to a fresh audio thread and back end, for a test's `beforeEach`. */
export function resetPlaybackFakes(): void {
  decoded.length = 0;
  replies.original = new Uint8Array(4);
  replies.corrected = new Uint8Array(4);
  replies.asked = [];
  replies.bases = [];
  replies.changes = null;
  clock.frame = 10 * QUANTUM;
  clock.stalls = [];
  clock.starts = 0;
  transports.length = 0;
  noteClocks.length = 0;
  FakeSource.all = [];
  SteppingContext.all = [];
  webview.gestureOnly = false;
  host.callbacks = null;
  host.created = 0;
  host.closed = 0;
  host.syncs = 0;
  host.syncChain = () => Promise.resolve();
  host.reloadChain = () => Promise.resolve();
  host.monitor = [];
}

/** For every source still playing, the context frame at which its song frame 0 is heard. */
export function songOrigins(): number[] {
  return FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.heard!.frame - source.heard!.offset);
}

/** The context frame at which the song clock's frame 0 is heard. */
export function clockOrigin(song: SongClock): number {
  return Math.round(song.when * RATE) - Math.round(song.offset * RATE);
}
