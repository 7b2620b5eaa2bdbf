// A lead source read by a worker of the page against the same reply read on the page's thread:
// the same samples, peak and buffer, and the same failures; a read given up stops its worker and
// gives nothing up.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyBlockPeaks, PEAK_BLOCK_FRAMES, peakOfBlocks, rescanBlockPeaks } from '../../domain/audio/peaks';
import { readWavChannels, wavLayout } from '../../domain/audio/wavSamples';
import { DesktopService } from '../../shell';
import { bytesReply, installShell, jsonReply, type Reply } from '../../shell/testBridge';
import { BaseMissing, StreamStopped, type StreamOptions } from '../../song/decodeAudio';
import { PlainBuffer } from '../../testing/plainBuffer';
import { stubReplyReaders } from '../../testing/replyReaders';
import { changesReply } from '../../testing/renderChanges';
import { writeWav } from '../../workers/wavFile';
import { channelsOf, contextAhead, decodeLead, dropContextAhead, EngineRecord, type LeadAsk } from './record';

afterEach(() => void vi.unstubAllGlobals());

const RATE = 48_000;
const FRAMES = 400;
const wave = (frames: number, channels: number, scale: number) =>
  Array.from({ length: channels }, (_, c) => new Float32Array(Array.from({ length: frames }, (_, i) => Math.sin((i + 3 * c) / 5) * scale)));
const file = (channels: Float32Array[], bits: 16 | 24 | 32, rate = RATE) => new Uint8Array(writeWav(channels, rate, bits));

const before = file(wave(300, 2, 0.5), 24);
const afterSamples = wave(300, 2, 0.5);
afterSamples[0]!.fill(-0.875, 100, 140);
const after = file(afterSamples, 24);
const brokenChanges = changesReply(after, [[96, 48]]).subarray(0, 200);
const busy = { code: 'busy', operation: 'processing', message: 'Another audio operation is still running.' };

/** The engine's record as the read uses it: its context at the lead's rate and the song's length. */
function record(decoder: () => Promise<unknown>): EngineRecord {
  const context = { sampleRate: RATE, decodeAudioData: decoder };
  return { context, duration: FRAMES / RATE } as unknown as EngineRecord;
}

const renderAsk = (renderId: string, baseRenderId?: string): LeadAsk => ({
  elsewhere: (send) => DesktopService.correctedAudioElsewhere({ renderId, ...(baseRenderId === undefined ? {} : { baseRenderId }) }, send),
  stream: () => DesktopService.correctedAudioStream({ renderId, ...(baseRenderId === undefined ? {} : { baseRenderId }) }),
});

/** The held render a changes reply is written over, lent to be copied. */
const heldBase: StreamOptions['base'] = () => {
  const buffer = new PlainBuffer({ numberOfChannels: 2, length: FRAMES, sampleRate: RATE });
  readWavChannels(before, wavLayout(before)!, FRAMES).forEach((channel, c) => buffer.copyToChannel(channel, c));
  return { buffer: buffer as unknown as AudioBuffer, own: false };
};

type Outcome = { samples: number[][]; length: number; peak: number; reused: boolean } | { failed: unknown };

/** What reading the reply gives, by a worker or on the page's thread. */
async function outcome(byWorker: boolean, reply: Reply, base?: StreamOptions['base'], reuse = false): Promise<Outcome> {
  vi.unstubAllGlobals();
  vi.stubGlobal('AudioBuffer', PlainBuffer);
  if (byWorker) stubReplyReaders();
  else vi.stubGlobal('Worker', undefined);
  installShell(reply);
  const old = new PlainBuffer({ numberOfChannels: 2, length: FRAMES, sampleRate: RATE });
  old.getChannelData(0).fill(0.3);
  const given = reuse ? () => old as unknown as AudioBuffer : undefined;
  const decoder = () => Promise.resolve({ numberOfChannels: 1, length: 3, sampleRate: RATE, getChannelData: () => new Float32Array([0.1, -0.7, 0.2]) });
  try {
    const { buffer, peak } = await decodeLead(record(decoder), renderAsk('render-2', base === undefined ? undefined : 'render-1'), () => true, given, base);
    const samples = Array.from({ length: buffer.numberOfChannels }, (_, c) => [...buffer.getChannelData(c)]);
    return { samples, length: buffer.length, peak, reused: buffer === (old as unknown as AudioBuffer) };
  } catch (failure) {
    return { failed: failure instanceof Error ? [failure.name, failure.message] : failure };
  }
}

/** A reply whose body arrives in pieces of `size` bytes, as the network hands a long one over. */
function inPieces(bytes: Uint8Array, size: number): Response {
  let at = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
  return new Response(body, { headers: { 'content-type': 'application/octet-stream' } });
}

// Longer than one piece the reader sends the page, in pieces that cut samples and frames.
const long = file(wave(210_001, 2, 0.7), 24);

describe('a lead source read by a worker', () => {
  const cut = after.subarray(0, after.length - 6 * 50);
  it.each<[string, Reply, StreamOptions['base']?, boolean?]>([
    ['a 24-bit stereo WAV at the lead’s rate, padded to the song', () => bytesReply(after)],
    ['a 16-bit mono WAV cut short', () => bytesReply(file(wave(250, 1, 0.9), 16).subarray(0, 300))],
    ['a long 24-bit stereo WAV arriving in pieces', () => inPieces(long, 65_539)],
    ['a long WAV cut short inside a frame', () => inPieces(long.subarray(0, long.length - 1_000_003), 4_099)],
    ['a WAV at the lead’s rate filling the buffer the last render gave up', () => bytesReply(cut), undefined, true],
    ['a WAV at another rate, for the webview’s decoder', () => bytesReply(file(wave(300, 1, 0.5), 16, 44_100))],
    ['the frames that changed, written over a copy of the held render', () => bytesReply(changesReply(after, [[96, 48]])), heldBase],
    ['the frames that changed when the held render is gone', () => bytesReply(changesReply(after, [[96, 48]])), () => null],
    ['a changes reply cut short', () => bytesReply(brokenChanges), heldBase],
    ['a refusal', () => jsonReply(busy, 400)],
    ['a JSON answer', () => jsonReply({ renderId: 'render-2' })],
    ['a lost connection', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('%s: the same as read on the page’s thread', async (_name, reply, base, reuse) => {
    const direct = await outcome(false, reply, base, reuse);
    expect(await outcome(true, reply, base, reuse)).toEqual(direct);
  });

  it('gives the samples, peak and failures the page would read', async () => {
    const whole = await outcome(true, () => bytesReply(after));
    const expected = readWavChannels(after, wavLayout(after)!, FRAMES);
    expect(whole).toMatchObject({ length: FRAMES, samples: expected.map((channel) => [...channel]), reused: false });
    const changed = await outcome(true, () => bytesReply(changesReply(after, [[96, 48]])), heldBase);
    expect(changed).toMatchObject({ samples: expected.map((channel) => [...channel]) });
    expect(await outcome(true, () => bytesReply(changesReply(after, [[96, 48]])), () => null)).toEqual({ failed: ['BaseMissing', new BaseMissing().message] });
    expect(await outcome(true, () => jsonReply(busy, 400))).toEqual({ failed: busy });
    expect(await outcome(true, () => Promise.reject(new TypeError('Failed to fetch')))).toMatchObject({ failed: { code: 'backend_unavailable', operation: 'corrected_audio' } });
  });

  it('brings the peak of each block of a whole file, for the next changes reply to start from', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    stubReplyReaders();
    const samples = wave(2 * PEAK_BLOCK_FRAMES + 77, 2, 0.25);
    samples[1]![PEAK_BLOCK_FRAMES + 3] = -0.75;
    installShell(() => inPieces(file(samples, 24), 10_007));
    const read = await decodeLead(record(() => Promise.reject(new Error('not asked'))), renderAsk('render-2'), () => true);
    const expected = emptyBlockPeaks(read.buffer.length);
    rescanBlockPeaks(expected, channelsOf(read.buffer), 0, read.buffer.length);
    expect(expected.length).toBe(3);
    expect([...read.blocks!]).toEqual([...expected]);
    expect(read.peak).toBe(peakOfBlocks(expected));
    expect(read.peak).toBeCloseTo(0.75);
  });

  it('stops its worker and gives up nothing once the render is no longer wanted', async () => {
    vi.stubGlobal('AudioBuffer', PlainBuffer);
    const readers = stubReplyReaders();
    let release = () => {};
    readers.gate = new Promise((go) => (release = go));
    installShell(() => bytesReply(after));
    let wanted = true;
    const reuse = vi.fn(() => null);
    const read = decodeLead(record(() => Promise.reject(new Error('not asked'))), renderAsk('render-2'), () => wanted, reuse);
    wanted = false;
    await expect(read).rejects.toBeInstanceOf(StreamStopped);
    expect(readers.ended).toBe(1);
    release();

    // A reply that comes in just as the render is replaced is dropped too, before it takes any buffer.
    readers.gate = null;
    wanted = true;
    installShell(() => {
      wanted = false;
      return bytesReply(after);
    });
    const late = decodeLead(record(() => Promise.reject(new Error('not asked'))), renderAsk('render-3'), () => wanted, reuse);
    await expect(late).rejects.toBeInstanceOf(StreamStopped);
    expect(readers.asked).toHaveLength(2);
    expect(reuse).not.toHaveBeenCalled();
  });
});

describe('a context made ahead of an open', () => {
  /** Contexts as the webview makes them: with the rate asked for, and whether they were closed. */
  const contexts = () => {
    const made: { sampleRate: number | undefined; closed: boolean }[] = [];
    vi.stubGlobal('AudioContext', class {
      readonly entry: { sampleRate: number | undefined; closed: boolean };
      onstatechange = null;
      constructor(options?: { sampleRate?: number }) {
        this.entry = { sampleRate: options?.sampleRate, closed: false };
        made.push(this.entry);
      }
      createDelay() {
        return { delayTime: { value: 0 }, connect() {} };
      }
      get destination() {
        return {};
      }
      close() {
        this.entry.closed = true;
        return Promise.resolve();
      }
    });
    return made;
  };

  it('is taken by the next recording opened at its rate, and only by that one', () => {
    const made = contexts();
    contextAhead(44_100);
    const first = new EngineRecord('asset-1', 10, 1, 44_100);
    const second = new EngineRecord('asset-2', 10, 1, 44_100);
    expect(made.map((entry) => entry.sampleRate)).toEqual([44_100, 44_100]);
    expect((first.context as unknown as { entry: unknown }).entry).toBe(made[0]);
    expect((second.context as unknown as { entry: unknown }).entry).toBe(made[1]);
    dropContextAhead();
    expect(made.map((entry) => entry.closed)).toEqual([false, false]);
  });

  it('is closed when no recording took it: an open that failed, another rate, or a newer one made ahead', () => {
    const made = contexts();
    contextAhead(48_000);
    contextAhead(44_100);
    const other = new EngineRecord('asset-1', 10, 1, 48_000);
    dropContextAhead();
    expect(made.map(({ sampleRate, closed }) => [sampleRate, closed])).toEqual([[48_000, true], [44_100, true], [48_000, false]]);
    expect((other.context as unknown as { entry: unknown }).entry).toBe(made[2]);
  });
});
