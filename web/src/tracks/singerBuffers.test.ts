import { afterEach, describe, expect, it, vi } from 'vitest';
import { readWavChannels, wavLayout } from '../domain/audio/wavSamples';
import { StreamStopped } from '../song/decodeAudio';
import { PIECE_FRAMES } from '../shell/slices';
import { PlainBuffer } from '../testing/plainBuffer';
import { changesReply } from '../testing/renderChanges';
import { stubWorkers } from '../testing/workerStub';
import { bufferPrototype, emptyingTransfer, nativeTransfer } from '../testing/bufferTransfer';
import { writeWav } from '../workers/wavFile';
import { mixedPeaks, peakOf } from '../domain/audio/peaks';
import { defaultSessionState } from '../domain/session';
import { initialStudioState, studioReducer } from '../domain/studio';
import { placeOnTimeline } from '../song/timeline';
import { createStore } from '../store/store';
import { READS_AT_ONCE, SINGERS_AT_ONCE, createSingerAudio, decodeAll, decodeAt, endIdleWorkers, type Decoded, type Described } from './singerBuffers';
import { newVocalTrack } from './vocalTracks';

/** What the back end answers corrected_audio with: the changes when it is asked against `base`. */
const back = vi.hoisted(() => ({
  whole: new Uint8Array(0),
  changes: null as { base: string; reply: Uint8Array<ArrayBuffer> } | null,
  asked: [] as { renderId: string; baseRenderId?: string }[],
}));
vi.mock('../shell', () => ({
  DesktopService: {
    correctedAudioStream: (request: { renderId: string; baseRenderId?: string }) => {
      back.asked.push(request);
      const reply = back.changes !== null && request.baseRenderId === back.changes.base ? back.changes.reply : back.whole;
      return Promise.resolve(new Response(reply as Uint8Array<ArrayBuffer>).body);
    },
    // As the command layer does it: the request handed to the worker, a refusal raised.
    correctedAudioElsewhere: async (request: { renderId: string }, send: (sent: unknown) => Promise<{ kind: string; rejected?: unknown }>) => {
      const reply = await send({ url: '/ipc/corrected_audio', init: { body: JSON.stringify({ request }) } });
      if (reply.kind === 'rejected') throw reply.rejected;
      return reply;
    },
    originalAudioElsewhere: async (request: { assetId: string }, send: (sent: unknown) => Promise<{ kind: string; rejected?: unknown }>) => {
      const reply = await send({ url: '/ipc/original_audio', init: { body: JSON.stringify({ request }) } });
      if (reply.kind === 'rejected') throw reply.rejected;
      return reply;
    },
  },
  normaliseError: (failure: unknown, operation: string) => real.normaliseError(failure, operation),
}));
const real = await vi.importActual<typeof import('../shell/commands/invoke')>('../shell/commands/invoke');
/** The tasks the singers' audio waits for on its own (not those of its slices), when a test logs them. */
const tasks = vi.hoisted(() => ({ log: null as string[] | null }));
vi.mock('../shell/slices', async (importOriginal) => {
  const original = await importOriginal<typeof import('../shell/slices')>();
  return {
    ...original,
    nextTask: () => {
      tasks.log?.push('task');
      return original.nextTask();
    },
  };
});
afterEach(() => {
  tasks.log = null;
  endIdleWorkers();
  vi.unstubAllGlobals();
});

interface Read {
  assetId: string;
  wanted: () => boolean;
  done: boolean;
  /** Its reply's body is in (the decoder says so). */
  inHand: boolean;
  bodyIn(): void;
  finish(value: Decoded): void;
  fail(failure: unknown): void;
}

/** A decoder whose reads end only when the test says so. */
function fakeDecoder() {
  const reads: Read[] = [];
  const decode = (
    assetId: string, _renderId: string | null, _rate: number, wanted: () => boolean, _held?: unknown, fetched: () => void = () => {},
  ) =>
    new Promise<Decoded>((resolve, reject) => {
      const read: Read = {
        assetId,
        wanted,
        done: false,
        inHand: false,
        bodyIn: () => ((read.inHand = true), fetched()),
        finish: (value) => ((read.done = true), resolve(value)),
        fail: (failure) => ((read.done = true), reject(failure)),
      };
      reads.push(read);
    });
  return { reads, open: () => reads.filter((read) => !read.done), decode };
}

const singers = (count: number) =>
  Array.from({ length: count }, (_, index) => {
    const singer: Described = { id: `singer-${index}`, assetId: `asset-${index}`, renderId: null, offset: 0 };
    return { singer, key: `48000:asset-${index}` };
  });

const decoded = (peak: number): Decoded => ({ buffer: {} as AudioBuffer, peak });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const failureOf = (work: Promise<unknown>) => work.then(() => null, (failure: unknown) => failure);

describe('the singers read side by side', () => {
  it('reads several at once, never more than the limit, and keeps the singers order', async () => {
    const { reads, open, decode } = fakeDecoder();
    const all = decodeAll(singers(7), 48000, () => true, decode);
    await settle();
    expect(reads.map((read) => read.assetId)).toEqual(['asset-0', 'asset-1', 'asset-2', 'asset-3'].slice(0, SINGERS_AT_ONCE));
    // The latest read always finishes first; the results still follow the singers.
    while (open().length > 0) {
      const last = open()[open().length - 1]!;
      last.finish(decoded(Number(last.assetId.slice('asset-'.length))));
      await settle();
      expect(open().length).toBeLessThanOrEqual(SINGERS_AT_ONCE);
    }
    expect(reads.length).toBe(7);
    expect((await all).map((entry) => entry.peak)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('fetches the next singer once a body is in, within both limits, and keeps the singers order', async () => {
    const { reads, open, decode } = fakeDecoder();
    const all = decodeAll(singers(9), 48000, () => true, decode);
    await settle();
    const fetching = () => open().filter((read) => !read.inHand);
    expect(reads.length).toBe(SINGERS_AT_ONCE);
    // Each body in lets one more singer be fetched, until as many are read as may be at once;
    // a body said to be in twice counts once.
    for (let started = SINGERS_AT_ONCE; started < READS_AT_ONCE; started += 1) {
      const first = fetching()[0]!;
      first.bodyIn();
      first.bodyIn();
      await settle();
      expect(reads.length).toBe(started + 1);
      expect(fetching().length).toBe(SINGERS_AT_ONCE);
    }
    fetching()[0]!.bodyIn();
    await settle();
    expect(reads.length).toBe(READS_AT_ONCE);
    // A read that ends makes room for the next one; the latest finishes first, the results still
    // follow the singers.
    while (open().length > 0) {
      const last = open()[open().length - 1]!;
      last.finish(decoded(Number(last.assetId.slice('asset-'.length))));
      await settle();
      expect(open().length).toBeLessThanOrEqual(READS_AT_ONCE);
      expect(fetching().length).toBeLessThanOrEqual(SINGERS_AT_ONCE);
    }
    expect((await all).map((entry) => entry.peak)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it('raises the first failure in the singers order and stops the other reads', async () => {
    const { reads, open, decode } = fakeDecoder();
    const outcome = failureOf(decodeAll(singers(7), 48000, () => true, decode));
    await settle();
    reads[0]!.finish(decoded(0));
    await settle();
    const last = reads[SINGERS_AT_ONCE]!;
    last.fail(new Error('later'));
    await settle();
    // The reads still running are told to stop, and none starts after the failure.
    expect(open().map((read) => read.wanted())).toEqual(open().map(() => false));
    expect(reads.length).toBe(SINGERS_AT_ONCE + 1);
    reads[1]!.fail(new Error('earlier'));
    for (const read of open()) read.fail(new StreamStopped());
    expect(((await outcome) as Error).message).toBe('earlier');
  });

  it('ends as a stopped read when its result is no longer wanted', async () => {
    const { reads, decode } = fakeDecoder();
    let current = true;
    const outcome = failureOf(decodeAll(singers(7), 48000, () => current, decode));
    await settle();
    current = false;
    for (const read of reads) read.fail(new StreamStopped());
    expect(await outcome).toBeInstanceOf(StreamStopped);
    expect(reads.length).toBe(SINGERS_AT_ONCE);
  });
});

describe('a singer’s new render', () => {
  const level = (value: number, from = 0, to = 0, frames = 500) => {
    const samples = new Float32Array(frames).fill(0.25);
    samples.fill(value, from, to);
    return new Uint8Array(writeWav([samples], 48_000, 24));
  };
  const decodedOf = (file: Uint8Array) => {
    const samples = readWavChannels(file, wavLayout(file)!)[0]!;
    const buffer = new PlainBuffer({ numberOfChannels: 1, length: samples.length, sampleRate: 48_000 });
    buffer.copyToChannel(samples, 0);
    return buffer as unknown as AudioBuffer;
  };
  const setUp = () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    vi.stubGlobal('OfflineAudioContext', class { sampleRate = 48_000; });
    back.asked = [];
  };

  // A song-length render is copied a piece at a time, so that the page keeps drawing.
  it.each([
    ['a short render', 500],
    ['a render of several slices', 3 * PIECE_FRAMES + 17],
  ])('is read as the frames that differ from the one held, over a copy of it that leaves the held one as it was: %s', async (_name, frames) => {
    setUp();
    const before = level(0.25, 0, 0, frames);
    const after = level(-0.5, 100, 200, frames);
    back.whole = after;
    back.changes = { base: 'render-1', reply: changesReply(after, [[96, 128]]) };
    const held = decodedOf(before);
    const copied: number[] = [];
    const copy = PlainBuffer.prototype.copyToChannel;
    vi.spyOn(PlainBuffer.prototype, 'copyToChannel').mockImplementation(function (this: PlainBuffer, source, channel, at) {
      copied.push(source.length);
      copy.call(this, source, channel, at);
    });
    const { buffer, peak } = await decodeAt('asset-1', 'render-2', 48_000, () => true, { audioId: 'render-1', buffer: held });
    expect(back.asked).toEqual([{ renderId: 'render-2', baseRenderId: 'render-1' }]);
    expect(buffer).not.toBe(held);
    expect(buffer.getChannelData(0)).toEqual(readWavChannels(after, wavLayout(after)!)[0]!);
    expect(peak).toBe(0.5);
    expect(held.getChannelData(0)).toEqual(readWavChannels(before, wavLayout(before)!)[0]!);
    expect(Math.max(...copied)).toBeLessThanOrEqual(PIECE_FRAMES);
  });

  it('is read whole when the held audio does not fit the changes, and when nothing is held', async () => {
    setUp();
    const after = level(-0.5, 100, 200);
    back.whole = after;
    back.changes = { base: 'render-1', reply: changesReply(after, [[96, 128]]) };
    const short = new PlainBuffer({ numberOfChannels: 1, length: 400, sampleRate: 48_000 }) as unknown as AudioBuffer;
    const read = await decodeAt('asset-1', 'render-2', 48_000, () => true, { audioId: 'render-1', buffer: short });
    expect(read.buffer.getChannelData(0)[150]).toBe(-0.5);
    await decodeAt('asset-1', 'render-2', 48_000, () => true);
    expect(back.asked).toEqual([{ renderId: 'render-2', baseRenderId: 'render-1' }, { renderId: 'render-2' }, { renderId: 'render-2' }]);
  });
});

describe('a singer read in a worker', () => {
  const samples = Float32Array.from([0, 0.5, -0.75, 0.25]);
  const setUp = () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    vi.stubGlobal('OfflineAudioContext', class { sampleRate = 48_000; });
  };

  it('plays the samples the worker read, with its peak and columns, and asks it for the render at the lead\'s rate', async () => {
    setUp();
    const peaks = [{ min: -0.75, max: 0.5 }];
    const posted = stubWorkers(() => ({ kind: 'channels', seq: 0, channels: [samples.slice()], peak: 0.75, peaks }));
    const read = await decodeAt('asset-1', 'render-2', 48_000, () => true);
    expect([...read.buffer.getChannelData(0)]).toEqual([...samples]);
    expect(read).toMatchObject({ peak: 0.75, peaks });
    expect(posted.map(({ message }) => message)).toEqual([
      { request: { url: '/ipc/corrected_audio', init: { body: JSON.stringify({ request: { renderId: 'render-2' } }) } }, sampleRate: 48_000 },
    ]);
  });

  it('hands the channels it copied back, moved, to the worker that read them while singers remain, else empties them', async () => {
    setUp();
    bufferPrototype.transfer = nativeTransfer ?? emptyingTransfer;
    const replies: Float32Array[][] = [];
    const posted = stubWorkers((message) => {
      if ((message as { kind?: string }).kind !== undefined) return { kind: 'fetched' };
      replies.push([samples.slice(), samples.map((value) => -value)]);
      return { kind: 'channels', seq: 0, channels: replies.at(-1), peak: 0.75, peaks: [] };
    });
    const decoded = await decodeAt('asset-1', 'render-2', 48_000, () => true, null, () => {}, () => true);
    expect([...decoded.buffer.getChannelData(1)]).toEqual([...samples.map((value) => -value)]);
    const buffers = replies[0]!.map((channel) => channel.buffer);
    expect(posted.slice(1)).toEqual([{ message: { kind: 'spare', buffers }, moved: buffers }]);
    expect(posted[1]!.moved[0]).toBe(buffers[0]);

    // The last singers' are given back at once: no reader is left to read into them.
    const last = await decodeAt('asset-1', 'render-3', 48_000, () => true);
    expect([...last.buffer.getChannelData(0)]).toEqual([...samples]);
    expect(posted.map(({ message }) => (message as { kind?: string }).kind ?? 'read')).toEqual(['read', 'spare', 'read']);
    expect(replies[1]!.map((channel) => channel.length)).toEqual([0, 0]);
    bufferPrototype.transfer = nativeTransfer;
  });

  it('says when the worker has the body, before the read ends', async () => {
    setUp();
    const told: string[] = [];
    class FetchingWorker {
      onmessage: ((event: { data: unknown }) => void) | null = null;
      postMessage(message: { kind?: string }) {
        // The channels handed back once copied are taken without a word.
        if (message.kind === 'spare') return;
        queueMicrotask(() => {
          this.onmessage?.({ data: { kind: 'fetched' } });
          queueMicrotask(() => this.onmessage?.({ data: { kind: 'channels', seq: 0, channels: [samples.slice()], peak: 0.75, peaks: [] } }));
        });
      }
      terminate() {}
    }
    vi.stubGlobal('Worker', FetchingWorker);
    const read = await decodeAt('asset-1', 'render-2', 48_000, () => true, null, () => told.push('body in')).then((value) => {
      told.push('read');
      return value;
    });
    expect(told).toEqual(['body in', 'read']);
    expect([...read.buffer.getChannelData(0)]).toEqual([...samples]);
  });

  it('copies a song-length read into the buffer it plays a piece at a time, sample for sample', async () => {
    setUp();
    const long = Float32Array.from({ length: 3 * PIECE_FRAMES + 17 }, (_, frame) => Math.sin(frame / 7));
    const copied: number[] = [];
    const copy = PlainBuffer.prototype.copyToChannel;
    vi.spyOn(PlainBuffer.prototype, 'copyToChannel').mockImplementation(function (this: PlainBuffer, source, channel, at) {
      copied.push(source.length);
      copy.call(this, source, channel, at);
    });
    stubWorkers(() => ({ kind: 'channels', seq: 0, channels: [long.slice(), long.map((value) => -value)], peak: 1, peaks: [] }));
    const read = await decodeAt('asset-1', 'render-2', 48_000, () => true);
    expect(read.buffer.getChannelData(0)).toEqual(long);
    expect(read.buffer.getChannelData(1)).toEqual(long.map((value) => -value));
    expect(Math.max(...copied)).toBeLessThanOrEqual(PIECE_FRAMES);
  });

  it('reads on the page\'s thread when the worker could not reach the commands', async () => {
    setUp();
    stubWorkers(() => ({ kind: 'failed', message: 'Failed to fetch' }));
    const file = new Uint8Array(writeWav([samples], 48_000, 24));
    const fetched: string[] = [];
    vi.stubGlobal('fetch', (url: string) => {
      fetched.push(url);
      return Promise.resolve(new Response(file));
    });
    const read = await decodeAt('asset-1', 'render-2', 48_000, () => true);
    expect(fetched).toEqual(['/ipc/corrected_audio']);
    expect([...read.buffer.getChannelData(0)]).toEqual([...readWavChannels(file, wavLayout(file)!)[0]!]);
    expect(read.peak).toBeCloseTo(0.75, 6);
  });

  it('ends a read no longer wanted at once, as stopped', async () => {
    setUp();
    vi.useFakeTimers();
    const terminated: number[] = [];
    class SilentWorker {
      onmessage = null;
      postMessage() {}
      terminate() {
        terminated.push(1);
      }
    }
    vi.stubGlobal('Worker', SilentWorker);
    let wanted = true;
    const outcome = decodeAt('asset-1', 'render-2', 48_000, () => wanted).then(() => null, (failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(500);
    expect(terminated).toEqual([]);
    wanted = false;
    await vi.advanceTimersByTimeAsync(200);
    expect(await outcome).toBeInstanceOf(StreamStopped);
    expect(terminated).toEqual([1]);
    vi.useRealTimers();
  });
});

describe('a singer placed on the song timeline', () => {
  const RATE = 8000;
  const LEAD = { assetId: 'lead', fileName: 'lead.wav', format: 'wav' as const, durationSeconds: 30, sampleRateHz: RATE, channels: 1, bitDepth: 16 };
  const CAPS = { import: true, analysis: true, tuning: true, playback: true, export: true };
  // Several of the page's slices of a recording, and a part of one.
  const take = [
    Float32Array.from({ length: 3 * PIECE_FRAMES + 17 }, (_, frame) => 0.9 * Math.sin(frame / 7)),
    Float32Array.from({ length: 3 * PIECE_FRAMES + 17 }, (_, frame) => ((frame % 13) - 6) / 8),
  ];

  // A later start pads the song's beginning; an earlier one drops the take's.
  it.each([
    ['starting later', 1.5],
    ['starting before the song', -0.5],
  ])('is copied onto the timeline a piece at a time, %s, with the peak and columns of one pass', async (_name, offset) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    vi.stubGlobal('OfflineAudioContext', class { sampleRate = RATE; });
    const copied: number[] = [];
    const copy = PlainBuffer.prototype.copyToChannel;
    vi.spyOn(PlainBuffer.prototype, 'copyToChannel').mockImplementation(function (this: PlainBuffer, source, channel, at) {
      copied.push(source.length);
      copy.call(this, source, channel, at);
    });
    // A reader that brings no columns: the page makes them.
    stubWorkers(() => ({ kind: 'channels', seq: 0, channels: take.map((channel) => channel.slice()), peak: 0.9 }));
    const store = createStore(studioReducer, initialStudioState);
    const stop = createSingerAudio().follow(store);
    store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: LEAD } });
    const audio = { ...LEAD, assetId: 'take', channels: 2, durationSeconds: take[0]!.length / RATE };
    const singer = { ...newVocalTrack('singer-1', audio, CAPS, defaultSessionState().settings), offsetSeconds: offset };
    store.dispatch({ type: 'singers/set', singers: [singer] });
    await vi.waitFor(() => expect(store.getState().live.singerAudio).toHaveLength(1), { timeout: 60_000 });

    const [placed] = store.getState().live.singerAudio;
    const expected = placeOnTimeline(take, RATE, LEAD.durationSeconds, offset);
    expect([0, 1].map((channel) => placed!.buffer.getChannelData(channel))).toEqual(expected);
    expect(placed!.peak).toBe(peakOf(expected));
    expect(placed!.peaks).toEqual(mixedPeaks(take));
    expect(Math.max(...copied)).toBeLessThanOrEqual(PIECE_FRAMES);
    stop();
  });

  // [name, what the worker answers, the alert's text]
  const failures: [string, unknown, string][] = [
    ['a recording the webview’s decoder refuses says so', { kind: 'bytes', seq: 0, bytes: new TextEncoder().encode('not audio') }, 'Unable to decode audio data'],
    ['a refusal of the back end keeps its message',
      { kind: 'rejected', seq: 0, rejected: { code: 'invalid_input', operation: 'original_audio', message: 'That recording is no longer held.' } },
      'That recording is no longer held.'],
    ['a shell’s bare refusal means the service could not be reached', { kind: 'rejected', seq: 0, rejected: 'unknown command' },
      'The desktop service could not be reached.'],
  ];
  it.each(failures)('%s, and gives no singer audio', async (_name, answer, message) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    vi.stubGlobal('OfflineAudioContext', class {
      sampleRate = RATE;
      decodeAudioData() {
        return Promise.reject(new DOMException('Unable to decode audio data', 'EncodingError'));
      }
    });
    stubWorkers(() => answer);
    const store = createStore(studioReducer, initialStudioState);
    const stop = createSingerAudio().follow(store);
    store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: LEAD } });
    store.dispatch({ type: 'singers/set', singers: [newVocalTrack('singer-1', { ...LEAD, assetId: 'take' }, CAPS, defaultSessionState().settings)] });
    await vi.waitFor(() => expect(store.getState().live.singerAudioError).toBe(message), { timeout: 60_000 });
    expect(store.getState().live).toMatchObject({ singerAudio: [], singerAudioLoading: false });
    stop();
  });

  it('plays the read buffer itself when it fills the song, without looking at its samples, reports it in a task after the last copy, and ends the reader once the reads are over', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    vi.stubGlobal('OfflineAudioContext', class { sampleRate = RATE; });
    const whole = Float32Array.from({ length: RATE * LEAD.durationSeconds }, (_, frame) => Math.sin(frame / 5));
    const peaks = mixedPeaks([whole]);
    const posted = stubWorkers(() => ({ kind: 'channels', seq: 0, channels: [whole.slice()], peak: 1, peaks }));
    const ended = vi.spyOn(Worker.prototype, 'terminate');
    const looked = vi.spyOn(PlainBuffer.prototype, 'getChannelData');
    const log: string[] = [];
    tasks.log = log;
    const copy = PlainBuffer.prototype.copyToChannel;
    vi.spyOn(PlainBuffer.prototype, 'copyToChannel').mockImplementation(function (this: PlainBuffer, source, channel, at) {
      log.push('copy');
      copy.call(this, source, channel, at);
    });
    const store = createStore(studioReducer, initialStudioState);
    store.subscribe(() => {
      if (store.getState().live.singerAudio.length > 0 && !log.includes('report')) log.push('report');
    });
    const stop = createSingerAudio().follow(store);
    store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: LEAD } });
    const audio = { ...LEAD, assetId: 'take', channels: 1 };
    store.dispatch({ type: 'singers/set', singers: [newVocalTrack('singer-1', audio, CAPS, defaultSessionState().settings)] });
    await vi.waitFor(() => expect(store.getState().live.singerAudio).toHaveLength(1), { timeout: 60_000 });

    // Each channel looked at would be a song-length array on the page's heap.
    expect(looked).not.toHaveBeenCalled();
    const [placed] = store.getState().live.singerAudio;
    expect(placed!.peaks).toBe(peaks);
    expect(placed!.buffer.getChannelData(0)).toEqual(whole);
    // The only singer's channels are emptied on the page, and its reader, idle now, is ended.
    expect(posted.map(({ message }) => (message as { kind?: string }).kind ?? 'read')).toEqual(['read']);
    expect(ended).toHaveBeenCalledTimes(1);
    // The report renders the studio and may start a play: not in the last copy's slice.
    expect(log.slice(log.lastIndexOf('copy'))).toEqual(['copy', 'task', 'report']);
    stop();
  });
});
