import { afterEach, describe, expect, it, vi } from 'vitest';
import { readWavChannels, wavLayout } from '../domain/audio/wavSamples';
import { stubWorkers } from '../testing/workerStub';
import { writeWav } from '../workers/wavFile';
import type { WavDecodeRequest } from '../workers/wavDecode.worker';
import { decodeChannels } from './decodeAudio';

afterEach(() => vi.unstubAllGlobals());

const wav = (rate: number, samples: number[]) => new Uint8Array(writeWav([new Float32Array(samples)], rate, 32));

/** The webview's decoder: records the rate it was asked for and answers with fixed channels. */
function stubDecoder(channels: Float32Array[]): number[] {
  const rates: number[] = [];
  vi.stubGlobal(
    'OfflineAudioContext',
    class {
      constructor(_channels: number, _length: number, readonly rate: number) {
        rates.push(rate);
      }
      decodeAudioData() {
        return Promise.resolve({ numberOfChannels: channels.length, getChannelData: (c: number) => channels[c] });
      }
    },
  );
  return rates;
}

/** The decode worker as it runs: the reader over the moved bytes. */
function stubDecodeWorker() {
  return stubWorkers((message) => {
    const { bytes, frames } = message as WavDecodeRequest;
    const layout = wavLayout(bytes);
    return layout === null ? null : { sampleRate: layout.sampleRate, channels: readWavChannels(bytes, layout, frames) };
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
