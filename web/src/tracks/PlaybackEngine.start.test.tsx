// @vitest-environment jsdom
// The engine's starts on a render clock that keeps running while the page schedules: a start
// time the audio thread has already passed makes that source begin late, at its next block, with
// its offset unchanged. Whatever the page's thread does, every track heard must stay in step with
// the others and with the song clock the processor is given.
import { useState } from 'react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { engineInputs } from '../testing/engineInputs';
import { act, render } from '../testing/render';
import type { SongClock } from '../workers/mix/songClock';
import { leaveDecoded } from '../song/decodeAudio';
import { changesReply } from '../testing/renderChanges';
import { writeWav } from '../workers/wavFile';
import type { EngineInputs, PlaybackVoice } from '../domain/playback/inputs';
import type { PlaybackEngine } from './PlaybackEngine';

const RATE = 44_100;
const QUANTUM = 128;

/**
 * The audio thread's side: the first frame of the block it renders now, and the frames it renders
 * while the page is held up just before its n-th source start.
 */
const clock = { frame: 0, stalls: [] as number[], starts: 0 };
const transports: SongClock[] = [];
/**
 * How the webview treats resume(): at once, or (as a desktop webview does) only inside a user
 * gesture, leaving one asked for outside a gesture pending for ever.
 */
const webview = { gestureOnly: false, inGesture: false };

vi.mock('./MixProcessorHost', () => ({
  MixProcessorHost: {
    create: () =>
      Promise.resolve({
        node: {}, latency: 0, monitor() {}, noteGains() {}, noteClock() {}, voices() {}, leadMute() {}, update() {}, close() {},
        flush() {}, source() {}, retainChains() {}, syncChain: () => Promise.resolve(),
        transport: (songClock: SongClock) => transports.push(songClock),
      }),
  },
}));
/** The bytes the back end answers corrected_audio with: by default none the page reads itself. */
const replies = vi.hoisted(() => ({
  corrected: new Uint8Array(4),
  asked: [] as string[],
  bases: [] as (string | undefined)[],
  /** The reply to an ask that names the render the page holds, when it differs from the whole file. */
  changes: null as ((base: string) => Uint8Array<ArrayBuffer> | null) | null,
}));
vi.mock('../shell', () => ({
  DesktopService: {
    originalAudioStream: () => Promise.resolve(new Response(new Uint8Array(4)).body),
    correctedAudioStream: ({ renderId, baseRenderId }: { renderId: string; baseRenderId?: string }) => {
      replies.asked.push(renderId);
      replies.bases.push(baseRenderId);
      const changes = baseRenderId === undefined ? null : (replies.changes?.(baseRenderId) ?? null);
      return Promise.resolve(new Response(changes ?? replies.corrected).body);
    },
  },
  normaliseError: (failure: unknown) => failure,
}));

const { PLAY_FAILED, usePlaybackEngine } = await import('./PlaybackEngine');

class FakeBuffer {
  readonly numberOfChannels: number;
  readonly duration: number;
  readonly length: number;
  readonly sampleRate = RATE;
  private readonly data: Float32Array;
  constructor(options: { length: number; numberOfChannels?: number }) {
    this.length = options.length;
    this.numberOfChannels = options.numberOfChannels ?? 1;
    this.duration = this.length / RATE;
    this.data = new Float32Array(this.length).fill(0.5);
  }
  getChannelData(_channel = 0) {
    return this.data;
  }
  copyToChannel(source: Float32Array) {
    this.data.set(source);
  }
}

class FakeParam {
  value = 1;
  setValueAtTime() {}
  linearRampToValueAtTime() {}
  setTargetAtTime() {}
  cancelScheduledValues() {}
}

/** A buffer source as the audio thread plays it: from its start time, or from the next block when that time has passed. */
class FakeSource {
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

class SteppingContext {
  static all: SteppingContext[] = [];
  sampleRate = RATE;
  state: AudioContextState = webview.gestureOnly ? 'suspended' : 'running';
  resumes = 0;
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
  close() {
    return Promise.resolve();
  }
}

/** The length of every file the contexts decoded. */
const decoded: number[] = [];

/** A real press: the webview lets a resume asked for during it take effect. */
function press(type: 'pointerdown' | 'keydown'): void {
  webview.inGesture = true;
  document.body.dispatchEvent(new Event(type, { bubbles: true }));
  webview.inGesture = false;
}

beforeAll(() => {
  vi.stubGlobal('AudioContext', SteppingContext);
  vi.stubGlobal('AudioBuffer', FakeBuffer);
});
afterAll(() => void vi.unstubAllGlobals());
beforeEach(() => {
  decoded.length = 0;
  replies.corrected = new Uint8Array(4);
  replies.asked = [];
  replies.bases = [];
  replies.changes = null;
  clock.frame = 10 * QUANTUM;
  clock.stalls = [];
  clock.starts = 0;
  transports.length = 0;
  FakeSource.all = [];
  SteppingContext.all = [];
  webview.gestureOnly = false;
});

const singer: PlaybackVoice = { id: 's1', buffer: new FakeBuffer({ length: 4 * RATE }) as unknown as AudioBuffer, gain: 0.5, pan: -0.35, peak: 0.5, vocal: true, mute: false, solo: false };
const inputs = engineInputs({ voices: [singer], backing: { id: 'b1', bytes: new Uint8Array(4) } });

const handle: { engine: PlaybackEngine | null; change: (patch: Partial<EngineInputs>) => void } = { engine: null, change: () => {} };
function Engine({ initial = {} }: { initial?: Partial<EngineInputs> }) {
  const [patch, setPatch] = useState(initial);
  handle.change = (next) => setPatch((previous) => ({ ...previous, ...next }));
  handle.engine = usePlaybackEngine({ ...inputs, ...patch });
  return null;
}

/** For every source still playing, the context frame at which its song frame 0 is heard. */
function songOrigins(): number[] {
  return FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.heard!.frame - source.heard!.offset);
}

describe('starting playback while the audio thread runs on', () => {
  it.each([
    ['no stall', []],
    ['a stall before the lead is scheduled', [40 * QUANTUM]],
    ['a stall between the lead and the singer', [0, 40 * QUANTUM]],
    ['a stall before the backing', [0, 0, 40 * QUANTUM]],
    ['stalls at every attempt', [40 * QUANTUM, 0, 40 * QUANTUM, 0, 40 * QUANTUM]],
  ])('keeps the lead, the singer and the backing on the song clock with %s', async (_name, stalls) => {
    render(<Engine />);
    await act(async () => {});
    expect(handle.engine!.ready).toBe(true);
    clock.stalls = stalls;
    await act(async () => handle.engine!.playPause());
    const origins = songOrigins();
    expect(origins).toHaveLength(3);
    const song = transports.at(-1)!;
    expect(song.running).toBe(true);
    const songOrigin = Math.round(song.when * RATE) - Math.round(song.offset * RATE);
    expect(origins).toEqual([songOrigin, songOrigin, songOrigin]);
    expect(handle.engine!.playing).toBe(true);
  });

  const stallNextStart = () => (clock.stalls[clock.starts] = 40 * QUANTUM);
  it.each([
    ['a singer whose audio changed', () => handle.change({ voices: [{ ...singer, buffer: new FakeBuffer({ length: 4 * RATE }) as unknown as AudioBuffer }] })],
    ['a new render cross-faded in', () => handle.change({ renderId: 'render-2' })],
  ])('keeps %s on the song clock when the page is held up while it is started', async (_name, change) => {
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1' }} />);
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    const song = transports.at(-1)!;
    const songOrigin = Math.round(song.when * RATE) - Math.round(song.offset * RATE);
    clock.frame += 100 * QUANTUM;
    stallNextStart();
    const before = FakeSource.all.length;
    await act(async () => change());
    expect(FakeSource.all.length).toBeGreaterThan(before + 1);
    expect(songOrigins()).toEqual([songOrigin, songOrigin, songOrigin]);
  });

  it('keeps a note audition and the backing under it together when the page is held up between them', async () => {
    render(<Engine />);
    await act(async () => {});
    const allowed = handle.engine!.beginNotePreview();
    clock.stalls[clock.starts + 1] = 40 * QUANTUM;
    await act(async () => void (await handle.engine!.auditionNote(new Uint8Array(4), 1, allowed)));
    const song = transports.at(-1)!;
    expect(song.offset).toBe(1);
    // The preview's first frame is the song's second 1, where the backing is started.
    const heard = FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.heard);
    const at = Math.round(song.when * RATE);
    expect(heard).toEqual([{ frame: at, offset: 0 }, { frame: at, offset: RATE }]);
  });
});

describe('a new render of the lead', () => {
  /** A render of the whole 4 s lead at one level, as the back end writes it. */
  const render4s = (level: number) => new Uint8Array(writeWav([new Float32Array(4 * RATE).fill(level)], RATE, 24));
  const playedBuffer = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.buffer).at(0);

  it('is read into the last render’s buffer while nothing plays it, and into a new one while it plays', async () => {
    replies.corrected = render4s(0.25);
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    const first = playedBuffer()!;
    expect(first.getChannelData()[0]).toBe(0.25);
    await act(async () => handle.engine!.pause());

    replies.corrected = render4s(-0.5);
    await act(async () => handle.change({ renderId: 'render-2' }));
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    expect(playedBuffer()).toBe(first);
    expect(first.getChannelData()[4 * RATE - 1]).toBe(-0.5);

    // Playing, the new render is cross-faded in from a buffer of its own; the playing one is kept.
    replies.corrected = render4s(0.125);
    await act(async () => handle.change({ renderId: 'render-3' }));
    await act(async () => {});
    const third = FakeSource.all.at(-1)!.buffer!;
    expect(third).not.toBe(first);
    expect(third.getChannelData()[0]).toBe(0.125);
    expect(first.getChannelData()[0]).toBe(-0.5);
  });
});

describe('a new render of the lead read as the frames that changed from the one held', () => {
  /** A 4 s render at one level, with the given frames at other levels. */
  const render4s = (level: number, spans: [number, number, number][] = [], channels = 1) => {
    const samples = Array.from({ length: channels }, () => new Float32Array(4 * RATE).fill(level));
    for (const [start, end, at] of spans) for (const channel of samples) channel.fill(at, start, end);
    return new Uint8Array(writeWav(samples, RATE, 24));
  };
  const played = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.buffer!).at(-1)!;

  it('writes them over the held render while nothing plays, over a copy while it plays, and reads the whole file when the held one does not fit', async () => {
    replies.corrected = render4s(0.25);
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    const first = played();
    await act(async () => handle.engine!.pause());

    const second = render4s(0.25, [[100, 200, -0.5]]);
    replies.changes = (base) => (base === 'render-1' ? changesReply(second, [[96, 128]]) : null);
    await act(async () => handle.change({ renderId: 'render-2' }));
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    expect(played()).toBe(first);
    expect([first.getChannelData(0)[99], first.getChannelData(0)[150], first.getChannelData(0)[200]]).toEqual([0.25, -0.5, 0.25]);

    // Playing, the changes go over a copy that is cross-faded in; the playing buffer is kept.
    const third = render4s(0.25, [[100, 200, -0.5], [300, 400, 0.125]]);
    replies.changes = (base) => (base === 'render-2' ? changesReply(third, [[256, 256]]) : null);
    await act(async () => handle.change({ renderId: 'render-3' }));
    await act(async () => {});
    const crossFaded = FakeSource.all.at(-1)!.buffer!;
    expect(crossFaded).not.toBe(first);
    expect([crossFaded.getChannelData(0)[150], crossFaded.getChannelData(0)[350]]).toEqual([-0.5, 0.125]);
    expect(first.getChannelData(0)[350]).toBe(0.25);
    await act(async () => handle.engine!.pause());

    // Changes of a stereo file cannot go over the mono render held: the whole file is read.
    replies.changes = () => changesReply(render4s(0.75, [], 2), [[0, 4]]);
    replies.corrected = render4s(0.5);
    await act(async () => handle.change({ renderId: 'render-4' }));
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    expect(played().getChannelData(0)[0]).toBe(0.5);
    expect(replies.asked).toEqual(['render-1', 'render-2', 'render-3', 'render-4', 'render-4']);
    expect(replies.bases).toEqual([undefined, 'render-1', 'render-2', 'render-3', undefined]);
  });
});

describe('a new render of the lead told of before the page shows it', () => {
  const render4s = (level: number) => new Uint8Array(writeWav([new Float32Array(4 * RATE).fill(level)], RATE, 24));
  const played = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped).map((source) => source.buffer!.getChannelData()[0]);
  const opened = async () => {
    replies.corrected = render4s(0.25);
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1', voices: [], backing: null }} />);
    await act(async () => {});
  };

  it('is read at once and played once the page shows it, without a second read', async () => {
    await opened();
    replies.corrected = render4s(-0.5);
    await act(async () => handle.engine!.prepareCorrected('render-2', () => true));
    await act(async () => {});
    expect(replies.asked).toEqual(['render-1', 'render-2']);
    // What a second read would bring.
    replies.corrected = render4s(0.75);
    await act(async () => handle.change({ renderId: 'render-2' }));
    await act(async () => handle.engine!.playPause());
    expect(played()).toEqual([-0.5]);
    expect(replies.asked).toEqual(['render-1', 'render-2']);
  });

  it('is dropped once it is no longer the lead’s render, and the render shown keeps playing', async () => {
    await opened();
    let current = true;
    replies.corrected = render4s(-0.5);
    await act(async () => {
      handle.engine!.prepareCorrected('render-2', () => current);
      current = false;
    });
    await act(async () => handle.engine!.playPause());
    expect(played()).toEqual([0.25]);
    await act(async () => handle.engine!.pause());
    // Never asked for when it is not the lead's render to begin with.
    handle.engine!.prepareCorrected('render-3', () => false);
    replies.corrected = render4s(0.125);
    await act(async () => handle.change({ renderId: 'render-4' }));
    await act(async () => {});
    await act(async () => handle.engine!.playPause());
    expect(played()).toEqual([0.125]);
    expect(replies.asked).toEqual(['render-1', 'render-2', 'render-4']);
  });
});

describe('resuming the audio in a webview that only allows it inside a gesture', () => {
  const audition = async () => {
    const allowed = handle.engine!.beginNotePreview();
    let played: boolean | undefined;
    await act(async () => void (played = await handle.engine!.auditionNote(new Uint8Array(4), 1, allowed)));
    return played;
  };

  it('reports an audition before any press as not played, without holding back the next one', async () => {
    webview.gestureOnly = true;
    render(<Engine />);
    await act(async () => {});
    expect(await audition()).toBe(false);
    expect(await audition()).toBe(false);
    expect(handle.engine!.error).toBe(PLAY_FAILED);
    expect(FakeSource.all.filter((source) => source.heard !== null)).toEqual([]);
  });

  it.each(['pointerdown', 'keydown'] as const)('runs the context from the next %s, after which an audition plays', async (type) => {
    webview.gestureOnly = true;
    render(<Engine />);
    await act(async () => {});
    expect(await audition()).toBe(false);
    press(type);
    expect(await audition()).toBe(true);
    expect(SteppingContext.all[0]!.state).toBe('running');
    expect(handle.engine!.error).toBeNull();
    expect(transports.at(-1)!.offset).toBe(1);
    const resumes = SteppingContext.all[0]!.resumes;
    press(type);
    press(type);
    expect(SteppingContext.all[0]!.resumes).toBe(resumes);
  });

  it('resumes a context the webview suspended after it ran from the next press', async () => {
    render(<Engine />);
    await act(async () => {});
    const context = SteppingContext.all[0]!;
    webview.gestureOnly = true;
    context.state = 'suspended';
    context.onstatechange?.();
    press('pointerdown');
    await act(async () => {});
    expect(context.state).toBe('running');
  });

  it('stops resuming a closed recording’s context and resumes the one opened after it', async () => {
    webview.gestureOnly = true;
    render(<Engine />);
    await act(async () => {});
    await act(async () => handle.change({ assetId: 'asset-2' }));
    const [closed, opened] = SteppingContext.all;
    press('pointerdown');
    expect(closed!.resumes).toBe(0);
    expect(opened!.resumes).toBe(1);
  });
});

describe('the backing', () => {
  const backingBytes = () => new Uint8Array(6);

  it('is decoded once when the original arrives, though asked again by the render that follows', async () => {
    render(<Engine initial={{ backing: { id: 'b2', bytes: backingBytes() } }} />);
    await act(async () => {});
    await act(async () => {});
    expect(handle.engine!.ready).toBe(true);
    expect(decoded.filter((length) => length === 6)).toHaveLength(1);
  });

  it('is taken as a session’s open left it decoded, at the engine’s rate, without decoding it again', async () => {
    const bytes = backingBytes();
    const left = new FakeBuffer({ length: 4 * RATE, numberOfChannels: 2 }) as unknown as AudioBuffer;
    leaveDecoded(bytes, left);
    render(<Engine initial={{ backing: { id: 'b3', bytes } }} />);
    await act(async () => {});
    expect(handle.engine!.ready).toBe(true);
    expect(handle.engine!.backingBuffer).toBe(left);
    expect(decoded.filter((length) => length === 6)).toEqual([]);
  });
});
