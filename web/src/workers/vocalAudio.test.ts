import { afterEach, describe, expect, it } from 'vitest';
import { readWavChannels, wavLayout } from '../domain/audio/wavSamples';
import { DesktopService } from '../shell';
import { bytesReply, installShell, jsonReply } from '../shell/testBridge';
import { mixedPeaks } from '../domain/audio/peaks';
import { SPARES_KEPT, readVocalAudio, takeSpares } from './vocalAudio';
import { writeWav } from './wavFile';
import { vi } from 'vitest';

afterEach(() => void vi.unstubAllGlobals());

const RATE = 48_000;
const samples = Float32Array.from({ length: 4_801 }, (_, i) => 0.5 * Math.sin(i / 7) * (i % 3 === 0 ? -1 : 1));
const wav = (rate: number) => new Uint8Array(writeWav([samples], rate, 24));
const busy = { code: 'busy', operation: 'processing', message: 'Another audio operation is still running.' };

/** The page's call with the worker's reading done in place, as the worker does it. */
const send = (request: Parameters<typeof readVocalAudio>[0]['request']) =>
  readVocalAudio({ request, sampleRate: RATE }).then(([reply]) => {
    if (reply.kind === 'failed') throw new Error(reply.message);
    return reply;
  });

describe('a singer read by a worker', () => {
  it('reads a WAV at the rate into the channels, peak and columns the page would make', async () => {
    const bytes = wav(RATE);
    const shell = installShell(() => bytesReply(bytes), { kind: 'serve', token: 't', page: 'p' });
    const reply = await DesktopService.correctedAudioElsewhere({ renderId: 'render-3' }, send);
    const expected = readWavChannels(bytes, wavLayout(bytes)!);
    expect(reply).toMatchObject({ kind: 'channels', peak: Math.max(...expected[0]!.map(Math.abs)), peaks: mixedPeaks(expected) });
    expect(reply.kind === 'channels' && reply.channels).toEqual(expected);
    expect(shell.sent.map(({ command, json, headers }) => [command, json, headers['x-varelune-token'], headers['x-varelune-page']])).toEqual([
      ['corrected_audio', { request: { renderId: 'render-3' } }, 't', 'p'],
    ]);
  });

  it('says once that the body is in, before it reads the samples', async () => {
    const told: unknown[] = [];
    installShell(() => bytesReply(wav(RATE)));
    const request = { url: '/ipc/corrected_audio', init: { method: 'POST' as const, headers: { 'content-type': 'application/json' }, body: '{}' } };
    const [reply] = await readVocalAudio({ request, sampleRate: RATE }, (message) => told.push(message));
    told.push(reply.kind);
    expect(told).toEqual([{ kind: 'fetched' }, 'channels']);
  });

  it('hands a file at another rate back whole, for the browser to decode and resample', async () => {
    const bytes = wav(44_100);
    installShell(() => bytesReply(bytes));
    const reply = await DesktopService.originalAudioElsewhere({ assetId: 'asset-1' }, send);
    expect(reply.kind === 'bytes' && [...reply.bytes]).toEqual([...bytes]);
  });

  it('waits for the events sent before the reply, and rejects a refusal as any command does', async () => {
    const shell = installShell(() => {
      const reply = jsonReply(busy, 400);
      reply.headers.set('x-varelune-seq', '9');
      return reply;
    });
    await expect(DesktopService.correctedAudioElsewhere({ renderId: 'r' }, send)).rejects.toEqual(busy);
    expect(shell.caughtUp).toEqual([9]);
  });

  it('turns a JSON answer or a lost connection into the unreachable error', async () => {
    const unreachable = { code: 'backend_unavailable', operation: 'corrected_audio', message: 'The desktop service could not be reached.' };
    installShell(() => jsonReply(null));
    await expect(DesktopService.correctedAudioElsewhere({ renderId: 'r' }, send)).rejects.toEqual(unreachable);
    installShell(() => Promise.reject(new TypeError('Failed to fetch')));
    await expect(DesktopService.correctedAudioElsewhere({ renderId: 'r' }, send)).rejects.toEqual(unreachable);
  });
});

describe('channels the page hands back to a reader', () => {
  const request = { url: '/ipc/corrected_audio', init: { method: 'POST' as const, headers: { 'content-type': 'application/json' }, body: '{}' } };
  const stereo = () => new Uint8Array(writeWav([samples, samples.map((value) => -value)], RATE, 24));

  it('are read into again where they fit, every frame of the last read overwritten, and moved back', async () => {
    const bytes = stereo();
    installShell(() => bytesReply(bytes));
    // One too small for this read, left for a later one; one larger than it; both full of another
    // read's samples.
    const small = new ArrayBuffer(4 * (samples.length - 1));
    const fitting = [new Float32Array(samples.length + 99).fill(0.125).buffer, new Float32Array(samples.length).fill(-1).buffer];
    const spares = [small, ...fitting];
    const [reply, moved] = await readVocalAudio({ request, sampleRate: RATE }, () => {}, spares);
    const expected = readWavChannels(bytes, wavLayout(bytes)!);
    expect(reply.kind === 'channels' && reply.channels).toEqual(expected);
    const buffers = reply.kind === 'channels' ? reply.channels.map((channel) => channel.buffer) : [];
    buffers.forEach((buffer, index) => expect(buffer).toBe(fitting[index]));
    moved.forEach((buffer, index) => expect(buffer).toBe(fitting[index]));
    expect(moved).toHaveLength(2);
    expect(spares).toEqual([small]);
    expect(spares[0]).toBe(small);
  });

  it('are taken from the page\'s word, at most a few', () => {
    const spares: ArrayBuffer[] = [];
    const buffers = Array.from({ length: SPARES_KEPT + 1 }, (_, index) => new ArrayBuffer(4 * (index + 1)));
    expect(takeSpares(spares, { request, sampleRate: RATE })).toBe(false);
    expect(takeSpares(spares, { kind: 'spare', buffers })).toBe(true);
    // The newest are kept.
    expect(spares).toEqual(buffers.slice(-SPARES_KEPT));
  });
});
