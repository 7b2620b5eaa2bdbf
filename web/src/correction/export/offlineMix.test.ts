import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EncoderClient, startEncoders, type ReadyEncoders } from './encoderClient';
import type { EncodeRequest } from '../../workers/encoding';
import { mixGains, mixScale } from './mixLevels';
import { OfflineMix, rangeFrames, releaseMix, SOURCE_PIECE_FRAMES, type AudioSource, type ExportSources, type PreparedMix } from './offlineMix';

/** A buffer whose every sample is its frame index, so a cut shows where it starts and ends. */
function counting(frames: number, channels: number, sampleRate: number): AudioSource {
  const data = Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, i) => i + c * 0.5));
  return { numberOfChannels: channels, length: frames, sampleRate, getChannelData: (c) => data[c]! };
}

function sources(vocal: AudioSource, change: Partial<ExportSources> = {}): ExportSources {
  return {
    vocal, backing: null, singers: null, singerPeak: 0, vocalLevel: 1, backingLevel: 0.15, vocalPeak: 0.5, backingPeak: 0.5,
    effects: {}, ceiling: 0.98, ...change,
  };
}

describe('mix levels', () => {
  const levels = { vocalLevel: 1, backingLevel: 0.5, vocalPeak: 0.8, backingPeak: 0.5, singerPeak: 0.5, ceiling: 0.98 };
  it('scales both gains by the ceiling over the summed peaks, backing counted or not', () => {
    expect(mixScale(levels, false)).toBeCloseTo(0.98 / 1.3, 12);
    expect(mixGains(levels, false)).toEqual([0.98 / 1.3, 0.5 * (0.98 / 1.3)]);
    expect(mixScale(levels, true)).toBeCloseTo(0.98 / 1.55, 12);
  });
  it('leaves the levels alone under the ceiling', () => {
    const quiet = { ...levels, vocalPeak: 0.3, singerPeak: 0 };
    expect([mixScale(quiet, true), ...mixGains(quiet, true)]).toEqual([1, 1, 0.5]);
  });
});

describe('OfflineMix without rendering', () => {
  it.each([
    ['1.5 to 3.0 s at 48 kHz', { startSeconds: 1.5, endSeconds: 3 }, 48_000, 200_000, [72_000, 144_000]],
    ['halves round up', { startSeconds: 0.5 / 48_000, endSeconds: 2.5 / 48_000 }, 48_000, 10, [1, 3]],
    ['an end past the audio', { startSeconds: 1, endSeconds: 9 }, 10, 20, [10, 20]],
    ['a start past the audio', { startSeconds: 5, endSeconds: 9 }, 10, 20, [20, 20]],
    ['a start below zero', { startSeconds: -1, endSeconds: 0.5 }, 10, 20, [0, 5]],
  ])('cuts %s', (_name, range, rate, length, frames) => {
    expect(rangeFrames(range, rate, length)).toEqual(frames);
  });

  it('returns a lone vocal without effects as it is, mono staying mono, cut to the range', async () => {
    const vocal = counting(200_000, 1, 48_000);
    const whole = await OfflineMix(sources(vocal), { instrumental: false, effects: false, range: null });
    expect(whole.sampleRate).toBe(48_000);
    expect(whole.channels.length).toBe(1);
    expect([whole.channels[0]!.length, whole.channels[0]!.every((value, frame) => value === frame)]).toEqual([200_000, true]);
    const cut = await OfflineMix(sources(counting(200_000, 2, 48_000)), { instrumental: false, effects: false, range: { startSeconds: 1.5, endSeconds: 3 } });
    expect(cut.channels.map((c) => [c.length, c[0], c[c.length - 1]])).toEqual([[72_000, 72_000, 143_999], [72_000, 72_000.5, 143_999.5]]);
  });

  // A context made ahead for a mix that renders nothing, or fails before it renders, goes with it.
  it.each([
    ['a lone vocal', { instrumental: false, effects: false, range: null }, null],
    ['a range with no audio', { instrumental: false, effects: true, range: { startSeconds: 20, endSeconds: 30 } }, 'The chosen range holds no audio.'],
  ])('closes a context made ahead for %s', async (_name, options, text) => {
    const prepared: PreparedMix = { frames: 100, sampleRate: 10, effects: options.effects, scope: {} as PreparedMix['scope'], context: Promise.resolve(null), close: vi.fn() };
    const mixing = OfflineMix(sources(counting(100, 1, 10)), options, SOURCE_PIECE_FRAMES, prepared);
    await (text === null ? expect(mixing).resolves.toBeDefined() : expect(mixing).rejects.toThrow(text));
    expect(prepared.close).toHaveBeenCalledTimes(1);
  });

  // A rendered mix is views past the pre-roll into the render's buffers: those go once it is used;
  // an array of its own, which a request may have moved already, is left as it is.
  it('gives back the buffers a rendered mix lies in, and only those', () => {
    const rendered = new Float32Array(100);
    const own = new Float32Array(50);
    releaseMix({ channels: [rendered.subarray(30), own], sampleRate: 10 });
    expect([rendered.buffer.byteLength, own.buffer.byteLength]).toEqual([0, 200]);
  });

  it.each([
    ['a mix without a backing source', { instrumental: true, effects: false, range: null }, 'Add an instrumental in Tracks before exporting a mix.'],
    ['a range with no audio', { instrumental: false, effects: true, range: { startSeconds: 20, endSeconds: 30 } }, 'The chosen range holds no audio.'],
  ])('refuses %s', async (_name, options, text) => {
    await expect(OfflineMix(sources(counting(100, 1, 10)), options)).rejects.toThrow(text);
  });
});

class FakeWorker {
  static last: FakeWorker | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  posted: unknown[] = [];
  transfer: unknown[] = [];
  terminated = 0;
  constructor(private readonly answer: (worker: FakeWorker) => void) {
    FakeWorker.last = this;
  }
  postMessage(message: unknown, transfer: unknown[]) {
    this.posted.push(message);
    this.transfer = transfer;
    queueMicrotask(() => this.answer(this));
  }
  terminate() {
    this.terminated += 1;
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

describe('EncoderClient', () => {
  const mix = () => ({ channels: [new Float32Array(8), new Float32Array(8)], sampleRate: 44_100 });
  const start = (answer: (worker: FakeWorker) => void) => () => new FakeWorker(answer) as unknown as Worker;

  it('sends one job with the buffers transferred and ends the worker after the reply', async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    const input = mix();
    const encoded = await EncoderClient(input, 'wav16', { start: start((worker) => {
      worker.reply({ bytes });
      worker.reply({ error: 'late' });
    }) });
    expect(Array.from(encoded as Uint8Array)).toEqual([1, 2, 3]);
    const worker = FakeWorker.last!;
    expect(worker.posted).toEqual([{ channels: input.channels, sampleRate: 44_100, format: 'wav16' }]);
    expect(worker.transfer).toEqual(input.channels.map((c) => c.buffer));
    expect(worker.terminated).toBe(1);
  });

  it.each([
    ['the worker’s text', (worker: FakeWorker) => worker.reply({ error: 'Unknown export format: flac.' }), 'Unknown export format: flac.'],
    ['a reply without bytes or text', (worker: FakeWorker) => worker.reply({}), 'Encoding failed.'],
    ['a worker that fails to run', (worker: FakeWorker) => worker.onerror?.({ preventDefault: vi.fn() } as unknown as ErrorEvent), 'The encoder could not start.'],
  ])('rejects with %s and ends the worker', async (_name, answer, text) => {
    await expect(EncoderClient(mix(), 'flac', { start: start(answer) })).rejects.toThrow(text);
    expect(FakeWorker.last!.terminated).toBe(1);
  });

  describe('a long MP3 in parts', () => {
    const long = () => ({ channels: [new Float32Array(48_000 * 90), new Float32Array(48_000 * 90)], sampleRate: 48_000 });
    const workers: FakeWorker[] = [];
    const starting = (answer: (worker: FakeWorker) => void) => () => {
      const worker = new FakeWorker(answer);
      workers.push(worker);
      return worker as unknown as Worker;
    };
    const partOf = (worker: FakeWorker) => (worker.posted[0] as EncodeRequest).part!;
    beforeEach(() => {
      workers.length = 0;
    });

    it('sends each part to a worker of its own and joins the replies in the parts’ order', async () => {
      // The later parts answer first.
      const answer = (worker: FakeWorker) => setTimeout(() => worker.reply({ bytes: new Uint8Array([workers.indexOf(worker)]).buffer }), 30 - 10 * workers.indexOf(worker));
      const encoded = await EncoderClient(long(), 'mp3-320', { start: starting(answer), workers: 3 });
      expect(encoded).toBeInstanceOf(Blob);
      expect(Array.from(new Uint8Array(await (encoded as Blob).arrayBuffer()))).toEqual([0, 1, 2]);
      expect(workers.map((worker) => (worker.posted[0] as EncodeRequest).format)).toEqual(['mp3-320', 'mp3-320', 'mp3-320']);
      expect(workers.map((worker) => partOf(worker).skip)).toEqual([0, 64, 64]);
      expect(partOf(workers[2]!).keep).toBeNull();
      // Each worker gets only its stretch of both channels, moved to it.
      for (const worker of workers) {
        const request = worker.posted[0] as EncodeRequest;
        expect(request.channels).toHaveLength(2);
        expect(request.channels[0]!.length).toBeLessThan(48_000 * 40);
        expect(worker.transfer).toEqual(request.channels.map((c) => c.buffer));
        expect(worker.terminated).toBe(1);
      }
    });

    // The last part is the mix's own stretch, its buffers moved to the worker: only the others copy.
    it('hands the last part the mix itself and copies the others', async () => {
      const input = long();
      await EncoderClient(input, 'mp3-320', { start: starting((worker) => worker.reply({ bytes: new ArrayBuffer(1) })), workers: 3 });
      const sent = workers.map((worker) => (worker.posted[0] as EncodeRequest).channels);
      expect(sent.map((channels) => channels.map((channel, index) => channel.buffer === input.channels[index]!.buffer))).toEqual([
        [false, false], [false, false], [true, true],
      ]);
      expect(workers[2]!.transfer).toEqual(input.channels.map((channel) => channel.buffer));
    });

    it('rejects with a failed part’s text and ends every other part’s worker', async () => {
      const answer = (worker: FakeWorker) => {
        if (workers.indexOf(worker) === 1) worker.reply({ error: 'Encoding failed.' });
      };
      await expect(EncoderClient(long(), 'mp3-128', { start: starting(answer), workers: 3 })).rejects.toThrow('Encoding failed.');
      // A part not yet started when the failure came is never started.
      expect(workers.length).toBeGreaterThanOrEqual(2);
      expect(workers.every((worker) => worker.terminated === 1)).toBe(true);
    });

    // A short take is split as finely as a long song: every worker given takes a part.
    it.each([48_000, 44_100])('splits a 30 s MP3 at %i Hz over every worker given', async (rate) => {
      const take = { channels: [new Float32Array(rate * 30), new Float32Array(rate * 30)], sampleRate: rate };
      await EncoderClient(take, 'mp3-320', { start: starting((worker) => worker.reply({ bytes: new ArrayBuffer(1) })), workers: 7 });
      expect(workers).toHaveLength(7);
    });

    // Without a worker count, the song's length and the machine's cores choose how many parts.
    it.each([
      [20, 8, 1],
      [90, 8, 1],
      [240, 8, 2],
      [320, 8, 3],
      [320, 3, 2],
    ])('splits %i s of MP3 on %i cores into %i part(s) by itself', async (seconds, cores, count) => {
      vi.stubGlobal('navigator', { hardwareConcurrency: cores });
      try {
        const rate = 16_000;
        const take = { channels: [new Float32Array(rate * seconds)], sampleRate: rate };
        await EncoderClient(take, 'mp3-128', { start: starting((worker) => worker.reply({ bytes: new ArrayBuffer(1) })) });
      } finally {
        vi.unstubAllGlobals();
      }
      expect(workers).toHaveLength(count);
      expect(workers.map((worker) => (worker.posted[0] as EncodeRequest).part === undefined)).toEqual(Array(count).fill(count === 1));
    });

    it.each([
      ['a WAV', 'wav24', 4],
      ['one worker', 'mp3-320', 1],
    ])('%s goes whole to one worker', async (_name, format, count) => {
      await EncoderClient(long(), format, { start: starting((worker) => worker.reply({ bytes: new ArrayBuffer(1) })), workers: count });
      expect(workers).toHaveLength(1);
      expect((workers[0]!.posted[0] as EncodeRequest).part).toBeUndefined();
    });
  });

  describe('with workers started ahead', () => {
    const long = () => ({ channels: [new Float32Array(48_000 * 90), new Float32Array(48_000 * 90)], sampleRate: 48_000 });
    const started: FakeWorker[] = [];
    const answering = (fail = false) => () => {
      const worker = new FakeWorker((self) => self.reply(fail ? { error: 'Encoding failed.' } : { bytes: new ArrayBuffer(1) }));
      started.push(worker);
      return worker as unknown as Worker;
    };
    beforeEach(() => {
      started.length = 0;
    });

    it.each([
      ['as many as the parts', 3, 3, 0],
      ['more than the parts', 4, 2, 0],
      ['fewer than the parts', 1, 3, 2],
    ])('takes the workers started ahead first when there are %s, and ends those left over', async (_name, ready, parts, fresh) => {
      const encoders = startEncoders('mp3-320', 90, { start: answering(), workers: ready });
      expect(started).toHaveLength(ready);
      await EncoderClient(long(), 'mp3-320', { start: answering(), ready: encoders, workers: parts });
      expect(started).toHaveLength(ready + fresh);
      // The first parts go to the workers started ahead.
      expect(started.map((worker) => worker.posted.length)).toEqual([...Array(Math.min(ready, parts)).fill(1), ...Array(ready - Math.min(ready, parts)).fill(0), ...Array(fresh).fill(1)]);
      expect(started.map((worker) => worker.terminated)).toEqual(Array(ready + fresh).fill(1));
    });

    // A worker started early and then not needed is ended.
    it.each([
      ['the export is cancelled or fails before its encode', false, async (encoders: ReadyEncoders) => encoders.end()],
      ['the encode fails', true, (encoders: ReadyEncoders) => expect(EncoderClient(long(), 'mp3-320', { start: answering(), ready: encoders, workers: 2 })).rejects.toThrow('Encoding failed.')],
      ['a WAV is written after all', false, (encoders: ReadyEncoders) => EncoderClient(long(), 'wav16', { start: answering(), ready: encoders })],
    ])('ends every worker when %s', async (_name, failing, finish) => {
      await finish(startEncoders('mp3-192', 90, { start: answering(failing), workers: 3 }));
      expect(started.length).toBe(3);
      expect(started.map((worker) => worker.terminated)).toEqual([1, 1, 1]);
    });

    it('starts none for a WAV', () => {
      startEncoders('wav24', 600, { start: answering(), workers: 3 }).end();
      expect(started).toHaveLength(0);
    });

      it('ends a worker that fails before it is taken and never hands it out', async () => {
      const encoders = startEncoders('mp3-320', 90, { start: answering(), workers: 2 });
      const broken = started[0]!;
      broken.onerror?.({ preventDefault: vi.fn() } as unknown as ErrorEvent);
      expect(broken.terminated).toBe(1);
      await EncoderClient(long(), 'mp3-320', { start: answering(), ready: encoders, workers: 2 });
      expect(broken.posted).toHaveLength(0);
      expect(started.map((worker) => worker.terminated)).toEqual([1, 1, 1]);
    });
  });

  it('rejects when no worker can be made', async () => {
    await expect(EncoderClient(mix(), 'wav24', { start: () => { throw new Error('no workers'); } })).rejects.toThrow('The encoder could not start.');
  });
});
