// The export's offline mix and encoder worker in Chromium: what the written MP3 frames say, and
// what the offline render gives back for a lone mono vocal.
import { describe, expect, it } from 'vitest';
import { scanMp3 } from '../src/testing/mp3Frames';
import { useHarnessTest } from './harness';

const t = useHarnessTest('encoder');

type Harness = {
  encode(seconds: number, rate: number, channels: number, format: string): Promise<{ bytes: number[] }>;
  encodeInParts(seconds: number, rate: number, channels: number, format: string, workers: number): Promise<{ size: number; same: boolean }>;
  floatWavBodyInWorker(seconds: number, rate: number): Promise<{ blob: boolean; same: boolean; kept: boolean }>;
  joinedBodyInWorker(megabytes: number, count: number): Promise<{ blob: boolean; same: boolean; moved: boolean }>;
  mixMonoVocal(seconds: number, rate: number, effects: boolean, range: { startSeconds: number; endSeconds: number } | null): Promise<{
    channels: number; lengths: number[]; sampleRate: number; largestDifference: number;
  }>;
  mixInPieces(seconds: number, rate: number, pieceFrames: number, range: { startSeconds: number; endSeconds: number } | null): Promise<{
    same: boolean; frames: number; longest: number; effected: boolean;
  }>;
};

const call = <K extends keyof Harness>(name: K, ...args: Parameters<Harness[K]>) =>
  t.page.evaluate(
    ([method, params]) => (window as unknown as { exportHarness: Record<string, (...a: unknown[]) => unknown> }).exportHarness[method]!(...params),
    [name, args] as const,
  ) as ReturnType<Harness[K]>;

describe('encoder worker in Chromium', () => {
  it('writes "mp3-128" of a mono 44.1 kHz mix as MPEG-1 Layer III 128 kbps mono frames with no tags', async () => {
    const { bytes } = await call('encode', 2, 44_100, 1, 'mp3-128');
    const scan = scanMp3(Uint8Array.from(bytes));
    expect([scan.id3, scan.trailing]).toEqual([false, 0]);
    expect(scan.frames.length).toBeGreaterThanOrEqual(Math.ceil((2 * 44_100) / 1152));
    const kinds = new Set(scan.frames.map((f) => `${f.version} L${f.layer} ${f.kbps} ${f.sampleRate} ${f.mode} ${f.tag}`));
    expect([...kinds]).toEqual(['MPEG-1 L3 128 44100 mono null']);
  });

  it('writes a 30 s "mp3-320" in seven parts at once as the very bytes one worker writes', async () => {
    const { size, same } = await call('encodeInParts', 30, 48_000, 2, 'mp3-320', 7);
    expect(size).toBeGreaterThanOrEqual(30 * 40_000);
    expect(same).toBe(true);
  });

  it('rejects an unknown format with the worker’s text', async () => {
    await expect(call('encode', 0.1, 44_100, 2, 'flac')).rejects.toThrow('Unknown export format: flac.');
  });
});

describe('request bodies in Chromium', () => {
  it('writes a song-sized chain render request in its worker: a blob of the very bytes, the page’s samples kept', async () => {
    expect(await call('floatWavBodyInWorker', 30, 48_000)).toEqual({ blob: true, same: true, kept: true });
  });

  it('joins a song-sized file’s parts into one blob in its worker, in their order, the parts moved there', async () => {
    expect(await call('joinedBodyInWorker', 9, 7)).toEqual({ blob: true, same: true, moved: true });
  });
});

describe('offline mix in Chromium', () => {
  it('renders effects on a mono vocal into one channel of exact length, without the pre-roll', async () => {
    const result = await call('mixMonoVocal', 2, 44_100, true, { startSeconds: 0.5, endSeconds: 1.25 });
    expect([result.channels, result.lengths, result.sampleRate]).toEqual([1, [33_075], 44_100]);
    // The stand-in processor passes the vocal on: what comes out is the vocal's own range.
    expect(result.largestDifference).toBeLessThan(1e-3);
    expect(t.pageErrors).toEqual([]);
  });

  // Pieces of 4096 frames: the song is many pieces long, and the suspensions between them fall
  // within the effects' state, after the pre-roll and after the shorter singer bus's end.
  it.each([
    ['a whole song of 18 pieces', null, 72_000],
    ['a range starting and ending inside pieces', { startSeconds: 0.27, endSeconds: 1.31 }, 49_920],
  ])('renders %s fed in pieces sample for sample as fed whole, holding no source buffer longer than two pieces, its effects heard from the start', async (_name, range, frames) => {
    const result = await call('mixInPieces', 1.5, 48_000, 4_096, range);
    expect(result).toEqual({ same: true, frames, longest: 8_192, effected: true });
    expect(t.pageErrors).toEqual([]);
  });
});
