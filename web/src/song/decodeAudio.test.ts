import { afterEach, describe, expect, it, vi } from 'vitest';
import { floatCopyOf } from '../domain/audio/floatCopy';
import { DAMAGED_WAV_HEADER, DamagedWavHeader, readWavChannels, wavLayout } from '../domain/audio/wavSamples';
import { DAMAGED_WAVS } from '../testing/damagedWav';
import { bytesForWebview } from './webviewDecode';
import { extensibleWav } from '../testing/extensibleWav';
import { stubWorkers } from '../testing/workerStub';
import { writeWav } from '../workers/wavFile';
import type { WavDecodeRequest } from '../workers/wavDecode.worker';
import { PEAK_BLOCK_FRAMES, peakOf } from '../domain/audio/peaks';
import { PIECE_FRAMES } from '../shell/slices';
import { PlainBuffer } from '../testing/plainBuffer';
import { changesReply } from '../testing/renderChanges';
import { BaseMissing, decodeChannels, leaveDecoded, readBuffer, streamBuffer, StreamStopped, takeDecoded } from './decodeAudio';

afterEach(() => vi.unstubAllGlobals());

const wav = (rate: number, samples: number[]) => new Uint8Array(writeWav([new Float32Array(samples)], rate, 32));

/**
 * The webview's decoder: records the rate it was asked for (and in `given`, the bytes it was
 * handed) and answers with fixed channels.
 */
function stubDecoder(channels: Float32Array[], given: Uint8Array[] = []): number[] {
  const rates: number[] = [];
  vi.stubGlobal(
    'OfflineAudioContext',
    class {
      constructor(_channels: number, _length: number, readonly rate: number) {
        rates.push(rate);
      }
      decodeAudioData(bytes: ArrayBuffer) {
        given.push(new Uint8Array(bytes));
        return Promise.resolve({ numberOfChannels: channels.length, getChannelData: (c: number) => channels[c] });
      }
    },
  );
  return rates;
}

/** The decode worker as it runs: the reader over the moved bytes. */
function stubDecodeWorker() {
  return stubWorkers((message) => {
    const { bytes, frames, floatWav } = message as WavDecodeRequest;
    const layout = wavLayout(bytes);
    if (layout === null) return null;
    return floatWav === true ? { floatWav: floatCopyOf(bytes, layout) } : { sampleRate: layout.sampleRate, channels: readWavChannels(bytes, layout, frames) };
  });
}

describe('decoding audio at a rate', () => {
  it('reads a WAV at that rate itself, padded to the frames asked for', async () => {
    const rates = stubDecoder([]);
    const channels = await decodeChannels(wav(48_000, [0.5, -0.25]), 48_000, { frames: 4 });
    expect(channels.map((channel) => [...channel])).toEqual([[0.5, -0.25, 0, 0]]);
    expect(rates).toEqual([]);
  });

  it.each([
    ['a WAV at another rate', wav(44_100, [0.5])],
    ['a file it does not read', new Uint8Array([1, 2, 3, 4])],
  ])('leaves %s to the webview, which resamples it', async (_name, bytes) => {
    const rates = stubDecoder([new Float32Array([0.1, 0.2])]);
    const channels = await decodeChannels(bytes, 48_000, { frames: 3 });
    expect(rates).toEqual([48_000]);
    expect(channels.map((channel) => [...channel])).toEqual([[...new Float32Array([0.1, 0.2, 0])]]);
  });

  it('reads a long file in a worker, moving the caller’s bytes only when it gave them up', async () => {
    const posted = stubDecodeWorker();
    const long = Array.from({ length: (1 << 18) + 1 }, (_, i) => (i % 7) / 8);
    const kept = wav(48_000, long);
    const channels = await decodeChannels(kept, 48_000);
    expect(channels[0]!.length).toBe(long.length);
    expect(channels[0]![6]).toBe(0.75);
    const first = posted[0]!.message as WavDecodeRequest;
    expect(posted[0]!.moved).toEqual([first.bytes.buffer]);
    expect(first.bytes.buffer).not.toBe(kept.buffer);

    const given = wav(48_000, long);
    await decodeChannels(given, 48_000, { owned: true });
    expect((posted[1]!.message as WavDecodeRequest).bytes.buffer).toBe(given.buffer);
  });
});

describe('handing a file to the webview’s decoder', () => {
  // Stereo, left at −0.5 and right at 0.25 of full scale, in the high bits of each container.
  const stereo = (bits: number, valid: number, frames = 2) =>
    extensibleWav(2, 44_100, Array.from({ length: 2 * frames }, (_, i) => (i % 2 === 0 ? -0.5 : 0.25) * 2 ** (bits - 1)), { bits, valid });
  // To four places: a 16-bit container's positive samples are read over 32767, as the decoder reads them.
  const samplesOf = (file: Uint8Array) => readWavChannels(file, wavLayout(file)!).map((channel) => [...channel].map((v) => Math.round(v * 1e4) / 1e4));

  it.each([
    ['16 in 16', stereo(16, 16), false],
    ['24 in 24', stereo(24, 24), false],
    ['a plain float WAV', new Uint8Array(writeWav([new Float32Array([0.5, -0.5])], 44_100, 32)), false],
    ['8 in 16', stereo(16, 8), true],
    ['8 in 24', stereo(24, 8), true],
    ['8 in 32', stereo(32, 8), true],
    ['16 in 24', stereo(24, 16), true],
    ['16 in 32', stereo(32, 16), true],
    ['24 in 32', stereo(32, 24), true],
  ])('gives it a WAV of %s as the samples it holds only when it would misread it', async (_name, file, copied) => {
    const given: Uint8Array[] = [];
    stubDecoder([new Float32Array(2)], given);
    await decodeChannels(file, 48_000);
    expect(given).toHaveLength(1);
    if (!copied) {
      expect(given[0]).toEqual(file);
      return;
    }
    expect(wavLayout(given[0]!)).toMatchObject({ float: true, bits: 32, channels: 2, sampleRate: 44_100, frames: 2 });
    expect(samplesOf(given[0]!)).toEqual([[-0.5, -0.5], [0.25, 0.25]]);
  });

  // Every way the page decodes a file (the singers', the backing's and the harmony files' buffers,
  // the export's channels, a reply as it arrives, a preview's audio element) refuses a WAV whose
  // header is damaged with the back end's sentence, and hands the decoder nothing.
  it.each(DAMAGED_WAVS)('refuses a WAV with %s everywhere, with the back end\'s sentence', async (_name, file) => {
    const given: Uint8Array[] = [];
    stubDecoder([new Float32Array(2)], given);
    const context = new OfflineAudioContext(1, 1, 48_000);
    Object.assign(context, { sampleRate: 48_000 });
    const refusals = await Promise.all([
      decodeChannels(file, 48_000),
      decodeChannels(file.slice(), 44_100, { owned: true }),
      readBuffer(context, file),
      streamBuffer(context, pieces(file, [7]).stream),
      bytesForWebview(file),
    ].map((decoding) => decoding.then(() => null, (failure: unknown) => failure)));
    for (const refusal of refusals) {
      expect(refusal).toBeInstanceOf(DamagedWavHeader);
      expect((refusal as Error).message).toBe(DAMAGED_WAV_HEADER);
    }
    expect(given).toEqual([]);
  });

  it('makes the copy of a long file in a worker, from the bytes the caller gave up', async () => {
    const posted = stubDecodeWorker();
    const given: Uint8Array[] = [];
    stubDecoder([new Float32Array(2)], given);
    const long = stereo(32, 16, 1 << 17);
    await decodeChannels(long, 48_000, { owned: true });
    expect(posted).toHaveLength(1);
    expect((posted[0]!.message as WavDecodeRequest).bytes.buffer).toBe(long.buffer);
    expect(samplesOf(given[0]!).map((channel) => channel.slice(-2))).toEqual([[-0.5, -0.5], [0.25, 0.25]]);
  });
});

/**
 * The file's bytes as a stream of pieces of the given sizes (the last one repeated), a byte stream
 * as a fetched body is when `byteStream`, and whether it was cancelled.
 */
function pieces(bytes: Uint8Array, sizes: readonly number[], byteStream = false) {
  const seen = { cancelled: false, pulled: 0 };
  let at = 0;
  let index = 0;
  const stream = new ReadableStream<Uint8Array>({
    ...(byteStream ? { type: 'bytes' as const } : {}),
    pull(controller: ReadableStreamDefaultController<Uint8Array> | ReadableByteStreamController) {
      if (at >= bytes.length) {
        controller.close();
        // A byte stream's pending read into the reader's buffer ends only when answered.
        if ('byobRequest' in controller) controller.byobRequest?.respond(0);
        return;
      }
      const size = sizes[Math.min(index, sizes.length - 1)]!;
      index += 1;
      seen.pulled += 1;
      // Each piece is a buffer of its own, as the network hands them over.
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
    cancel() {
      seen.cancelled = true;
    },
  });
  return { stream, seen };
}

const channelsOf = (buffer: AudioBuffer) => Array.from({ length: buffer.numberOfChannels }, (_, c) => [...buffer.getChannelData(c)]);

describe('reading a WAV as it arrives', () => {
  const context = (rate: number) => ({ sampleRate: rate, decodeAudioData: vi.fn() }) as unknown as BaseAudioContext & { decodeAudioData: ReturnType<typeof vi.fn> };
  const stereo = [
    new Float32Array(Array.from({ length: 301 }, (_, i) => Math.sin(i / 7) * 0.9)),
    new Float32Array(Array.from({ length: 301 }, (_, i) => ((i % 13) - 6) / 7)),
  ];

  it.each([
    ['24-bit stereo, a byte at a time', 24, [1], false],
    ['24-bit stereo, pieces that cut samples and frames', 24, [5, 67, 7, 1000, 11], false],
    ['24-bit stereo, a byte stream read into one buffer again and again', 24, [5, 67, 7, 1000, 11], true],
    ['16-bit stereo, the header in two pieces', 16, [30, 97], false],
    ['16-bit stereo, the header in two pieces of a byte stream', 16, [30, 97], true],
    ['32-bit float stereo, all at once', 32, [1 << 20], true],
  ] as const)('%s: the samples the whole-file reader gives, padded, with their peak', async (_name, bits, sizes, byteStream) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav(stereo, 48_000, bits));
    const expected = readWavChannels(file, wavLayout(file)!, 400);
    const { stream } = pieces(file, sizes, byteStream);
    const { buffer, peak } = await streamBuffer(context(48_000), stream, { frames: 400 });
    expect(buffer.length).toBe(400);
    expect(channelsOf(buffer)).toEqual(expected.map((channel) => [...channel]));
    expect(peak).toBe(peakOf(expected));
  });

  it('stops reading once every declared frame is in, and keeps a file cut short at the length that came', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav([stereo[0]!], 48_000, 24));
    const trailing = new Uint8Array(file.length + 4096);
    trailing.set(file);
    const read = pieces(trailing, [64]);
    expect((await streamBuffer(context(48_000), read.stream)).buffer.length).toBe(301);
    expect(read.seen.cancelled).toBe(true);

    const cut = pieces(file.subarray(0, file.length - 3 * 101), [64]);
    const { buffer } = await streamBuffer(context(48_000), cut.stream, { frames: 100 });
    expect(buffer.length).toBe(200);
    expect(channelsOf(buffer)[0]).toEqual([...readWavChannels(file, wavLayout(file)!)[0]!.subarray(0, 200)]);
  });

  it('fills a buffer given up for it in place when it has the shape asked for, old samples after the file silenced', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav(stereo, 48_000, 24));
    const old = new PlainBuffer({ numberOfChannels: 2, length: 400, sampleRate: 48_000 });
    old.getChannelData(0).fill(0.3);
    old.getChannelData(1).fill(-0.3);
    const asked: [number, number][] = [];
    const reuse = (channels: number, length: number) => (asked.push([channels, length]), old as unknown as AudioBuffer);
    const { buffer } = await streamBuffer(context(48_000), pieces(file, [999], true).stream, { frames: 400, reuse });
    expect(asked).toEqual([[2, 400]]);
    expect(buffer).toBe(old);
    expect(channelsOf(buffer)).toEqual(readWavChannels(file, wavLayout(file)!, 400).map((channel) => [...channel]));

    const other = new PlainBuffer({ numberOfChannels: 1, length: 400, sampleRate: 48_000 });
    const made = await streamBuffer(context(48_000), pieces(file, [999], true).stream, { frames: 400, reuse: () => other as unknown as AudioBuffer });
    expect(made.buffer).not.toBe(other);
    expect(made.buffer.numberOfChannels).toBe(2);
  });

  it('leaves a WAV at another rate to the webview’s decoder, gathered whole', async () => {
    const file = new Uint8Array(writeWav([new Float32Array([0.25, -0.5])], 44_100, 16));
    const at = context(48_000);
    at.decodeAudioData.mockResolvedValue({ numberOfChannels: 1, length: 3, getChannelData: () => new Float32Array([0.1, -0.7, 0.2]) });
    const { buffer, peak } = await streamBuffer(at, pieces(file, [3], true).stream);
    expect(new Uint8Array(at.decodeAudioData.mock.calls[0]![0] as ArrayBuffer)).toEqual(file);
    expect(buffer.length).toBe(3);
    expect(peak).toBeCloseTo(0.7);
  });

  it.each([false, true])('fails as an unreachable service when the body is cut off (byte stream: %s)', async (byteStream) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav(stereo, 48_000, 24));
    let sent = false;
    const stream = new ReadableStream<Uint8Array>({
      ...(byteStream ? { type: 'bytes' as const } : {}),
      pull(controller: ReadableStreamDefaultController<Uint8Array> | ReadableByteStreamController) {
        if (sent) controller.error(new TypeError('network error'));
        else controller.enqueue(file.slice(0, 500));
        sent = true;
      },
    });
    await expect(streamBuffer(context(48_000), stream)).rejects.toMatchObject({
      code: 'backend_unavailable',
      message: 'The desktop service could not be reached.',
    });
  });

  it('cancels the stream and fails once its result is no longer wanted', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav(stereo, 48_000, 24));
    const read = pieces(file, [256]);
    await expect(streamBuffer(context(48_000), read.stream, { wanted: () => read.seen.pulled < 3 })).rejects.toBeInstanceOf(StreamStopped);
    expect(read.seen.cancelled).toBe(true);
  });
});

describe('reading only the frames a render changed', () => {
  const context = { sampleRate: 48_000 } as BaseAudioContext;
  const frames = 300;
  const wave = (scale: number) => Array.from({ length: 2 }, (_, c) => new Float32Array(Array.from({ length: frames }, (_, i) => Math.sin((i + c) / 5) * scale)));
  // The earlier render is loud where the later one changed it: the peak must come from the new samples.
  const before = wave(0.5);
  before[0]![120] = 0.95;
  const after = wave(0.5);
  for (let i = 100; i < 140; i += 1) after[1]![i] = -0.25;
  after[0]!.fill(0.125, 100, 140);
  const oldFile = new Uint8Array(writeWav(before, 48_000, 24));
  const newFile = new Uint8Array(writeWav(after, 48_000, 24));
  const held = () => {
    const buffer = new PlainBuffer({ numberOfChannels: 2, length: 400, sampleRate: 48_000 });
    readWavChannels(oldFile, wavLayout(oldFile)!, 400).forEach((channel, c) => buffer.copyToChannel(channel, c));
    return buffer as unknown as AudioBuffer;
  };
  const whole = readWavChannels(newFile, wavLayout(newFile)!, 400);

  it.each([
    ['given up, written over in place, the reply in small pieces', true, [7]],
    ['lent, copied first and left as it was, the reply at once', false, [1 << 20]],
  ] as const)('%s: the samples and peak of the whole new file', async (_name, own, sizes) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const base = held();
    const kept = channelsOf(base);
    const asked: [number, number][] = [];
    const reply = changesReply(newFile, [[96, 48]]);
    const { buffer, peak } = await streamBuffer(context, pieces(reply, sizes, true).stream, {
      frames: 400,
      base: (channels, length) => (asked.push([channels, length]), { buffer: base, own }),
    });
    expect(asked).toEqual([[2, 400]]);
    expect(buffer === base).toBe(own);
    expect(channelsOf(buffer)).toEqual(whole.map((channel) => [...channel]));
    expect(peak).toBe(peakOf(whole));
    if (!own) expect(channelsOf(base)).toEqual(kept);
  });

  it.each([
    ['given up, its block peaks written over with it', true],
    ['lent, its block peaks copied', false],
  ] as const)('%s: only the blocks the changes meet are scanned for the peak', async (_name, own) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const B = PEAK_BLOCK_FRAMES;
    const length = 3 * B + 20;
    const loud = Array.from({ length: 2 }, () => new Float32Array(length).fill(0.25));
    loud[1]![B + 7] = -0.9;
    const quiet = loud.map((channel) => channel.slice());
    quiet[1]![B + 7] = 0.5;
    const oldFile = new Uint8Array(writeWav(loud, 48_000, 24));
    const newFile = new Uint8Array(writeWav(quiet, 48_000, 24));
    const base = new PlainBuffer({ numberOfChannels: 2, length, sampleRate: 48_000 }) as unknown as AudioBuffer;
    readWavChannels(oldFile, wavLayout(oldFile)!, length).forEach((channel, c) => base.copyToChannel(channel as Float32Array<ArrayBuffer>, c));
    // Block 2's peak as held says more than its samples: a block the changes do not meet is
    // taken as held, not scanned.
    const blocks = new Float32Array([0.25, 0.9, 0.625, 0.25]);
    const read = await streamBuffer(context, pieces(changesReply(newFile, [[B, 16]]), [1 << 20], true).stream, {
      frames: length,
      base: () => ({ buffer: base, own, blocks }),
    });
    expect(channelsOf(read.buffer)).toEqual(readWavChannels(newFile, wavLayout(newFile)!, length).map((channel) => [...channel]));
    expect(read.peak).toBe(0.625);
    expect([...read.blocks!]).toEqual([0.25, 0.5, 0.625, 0.25]);
    expect(read.blocks === blocks).toBe(own);
    if (!own) expect([...blocks]).toEqual([...new Float32Array([0.25, 0.9, 0.625, 0.25])]);
    // Without them every block is scanned once, and the result carries them for the next reply.
    const whole = await streamBuffer(context, pieces(changesReply(newFile, [[B, 16]]), [1 << 20], true).stream, {
      frames: length,
      base: () => ({ buffer: read.buffer, own: false }),
    });
    expect(whole.peak).toBe(0.5);
    expect([...whole.blocks!]).toEqual([0.25, 0.5, 0.25, 0.25]);
  });

  it('asks for the whole file when the earlier render is not held or not of its shape', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const reply = changesReply(newFile, [[96, 48]]);
    const other = new PlainBuffer({ numberOfChannels: 1, length: 400, sampleRate: 48_000 }) as unknown as AudioBuffer;
    for (const base of [() => null, () => ({ buffer: other, own: true })]) {
      await expect(streamBuffer(context, pieces(reply, [64], true).stream, { frames: 400, base })).rejects.toBeInstanceOf(BaseMissing);
    }
  });

  const spanPast = changesReply(newFile, [[290, 10]]);
  new DataView(spanPast.buffer).setBigUint64(20 + wavLayout(newFile)!.dataOffset, 20n, true);
  const trailing = new Uint8Array(changesReply(newFile, [[0, 4]]).length + 3);
  trailing.set(changesReply(newFile, [[0, 4]]));

  it.each([
    ['a span past the file’s frames', spanPast],
    ['bytes after the last span', trailing],
  ])('refuses a reply with %s', async (_name, reply) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const base = () => ({ buffer: held(), own: true });
    await expect(streamBuffer(context, pieces(reply, [64], true).stream, { frames: 400, base })).rejects.toThrow('The render changes could not be read.');
  });
});

describe('reading a whole file on the page’s thread', () => {
  const context = (rate: number) => ({ sampleRate: rate, decodeAudioData: vi.fn() }) as unknown as BaseAudioContext & { decodeAudioData: ReturnType<typeof vi.fn> };
  // Several of the reader's slices and a part of one.
  const FRAMES = 2 * PIECE_FRAMES + 301;
  const stereo = [
    new Float32Array(Array.from({ length: FRAMES }, (_, i) => Math.sin(i / 5) * 0.8)),
    new Float32Array(Array.from({ length: FRAMES }, (_, i) => ((i % 11) - 5) / 6)),
  ];

  it.each([16, 24, 32] as const)('reads a %s-bit WAV at the context’s rate as the whole-file reader does, with its peak', async (bits) => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav(stereo, 48_000, bits));
    const expected = readWavChannels(file, wavLayout(file)!);
    const at = context(48_000);
    const { buffer, peak } = await readBuffer(at, file);
    expect(channelsOf(buffer).map((channel) => Float32Array.from(channel))).toEqual(expected);
    expect(peak).toBe(peakOf(expected));
    expect(at.decodeAudioData).not.toHaveBeenCalled();
  });

  it('lets the page have its thread while it reads a long file', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav(stereo, 48_000, 16));
    // Every slice takes longer than a slice may (from now on: an earlier read's slice may have
    // started at any time before).
    let now = performance.now();
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 1000));
    try {
      let done = false;
      const read = readBuffer(context(48_000), file).then(() => {
        done = true;
      });
      // Whatever the task that started the read does next, the read is not finished in it.
      for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
      expect(done).toBe(false);
      await read;
      expect(done).toBe(true);
    } finally {
      clock.mockRestore();
    }
  });

  it('leaves a WAV at another rate to the webview’s decoder', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const file = new Uint8Array(writeWav([new Float32Array([0.25, -0.5])], 44_100, 16));
    const at = context(48_000);
    at.decodeAudioData.mockResolvedValue({ numberOfChannels: 1, length: 3, getChannelData: () => new Float32Array([0.1, -0.7, 0.2]) });
    const { buffer, peak } = await readBuffer(at, file);
    expect(at.decodeAudioData).toHaveBeenCalledTimes(1);
    expect(buffer.length).toBe(3);
    expect(peak).toBeCloseTo(0.7);
  });

  it('leaves its result for the next reader of the very same bytes at the same rate, once', () => {
    const bytes = new Uint8Array(8);
    const buffer = { sampleRate: 48_000 } as AudioBuffer;
    leaveDecoded(bytes, buffer);
    expect(takeDecoded(new Uint8Array(8), 48_000)).toBeNull();
    expect(takeDecoded(bytes, 48_000)).toBe(buffer);
    expect(takeDecoded(bytes, 48_000)).toBeNull();
    leaveDecoded(bytes, buffer);
    expect(takeDecoded(bytes, 44_100)).toBeNull();
    expect(takeDecoded(bytes, 48_000)).toBeNull();
  });
});
