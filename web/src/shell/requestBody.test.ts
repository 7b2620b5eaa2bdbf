import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubWorkers } from '../testing/workerStub';
import { floatWavFrame } from '../domain/audio/rawBodies';
import type { FloatWavBodyRequest } from './floatWavBody.worker';
import type { JoinedBodyRequest } from './joinedBody.worker';
import { floatWavBody, joinedBody, requestBody } from './requestBody';
import { joinedBytes } from '../domain/audio/bytes';

const LARGE = 8 << 20;

afterEach(() => vi.unstubAllGlobals());

describe('a raw request body', () => {
  it('goes as a blob made where it is while small, the caller’s bytes left as they were', async () => {
    const posted = stubWorkers(() => null);
    const bytes = Uint8Array.from({ length: 1000 }, (_, i) => i % 251);
    const body = await requestBody(bytes.subarray(1), true);
    expect(body).toBeInstanceOf(Blob);
    expect(Buffer.from(await (body as Blob).arrayBuffer()).equals(bytes.subarray(1))).toBe(true);
    expect(bytes.byteLength).toBe(1000);
    const blob = new Blob([bytes]);
    expect(await requestBody(blob)).toBe(blob);
    expect(posted).toEqual([]);
  });

  it('goes as a blob made in a worker when song-sized, moved there only when the caller gave it up', async () => {
    const posted = stubWorkers((message) => new Blob((message as JoinedBodyRequest).parts));
    const kept = new Uint8Array(LARGE).fill(7);
    const body = await requestBody(kept);
    expect(body).toBeInstanceOf(Blob);
    expect((body as Blob).size).toBe(LARGE);
    // The caller's bytes stay whole: a copy was moved.
    expect(kept.byteLength).toBe(LARGE);
    expect(posted[0]!.moved).toEqual([(posted[0]!.message as JoinedBodyRequest).parts[0]!.buffer]);
    expect((posted[0]!.message as JoinedBodyRequest).parts[0]!.buffer).not.toBe(kept.buffer);

    const given = new Uint8Array(LARGE);
    const buffer = given.buffer;
    await requestBody(given, true);
    expect(posted[1]!.moved).toEqual([buffer]);
    expect((posted[1]!.message as JoinedBodyRequest).parts[0]!.buffer).toBe(buffer);
  });

  it('copies a view into a larger buffer rather than moving the whole buffer away', async () => {
    const posted = stubWorkers((message) => new Blob((message as JoinedBodyRequest).parts));
    const larger = new Uint8Array(LARGE + 16);
    const view = larger.subarray(16);
    await requestBody(view, true);
    expect((posted[0]!.message as JoinedBodyRequest).parts[0]!.buffer).not.toBe(larger.buffer);
    expect((posted[0]!.message as JoinedBodyRequest).parts[0]!.byteLength).toBe(LARGE);
  });
});

describe('a body of parts', () => {
  const parts = (sizes: readonly number[]) => sizes.map((size, index) => new Uint8Array(size).fill(index + 1));

  it('is one blob of the parts in order, made where they are while small', async () => {
    const posted = stubWorkers(() => null);
    for (const [sizes, bytes] of [[[2, 1, 3], [1, 1, 2, 3, 3, 3]], [[3], [1, 1, 1]]] as const) {
      const body = await joinedBody(parts(sizes));
      expect(body).toBeInstanceOf(Blob);
      expect(Array.from(new Uint8Array(await (body as Blob).arrayBuffer()))).toEqual(bytes);
    }
    expect(posted).toEqual([]);
  });

  it('is one blob of the parts in order, made in a worker the parts are moved to, when song-sized', async () => {
    const posted = stubWorkers((message) => new Blob((message as JoinedBodyRequest).parts));
    const given = parts([LARGE / 2, LARGE / 2, 5]);
    const buffers = given.map((part) => part.buffer);
    const body = await joinedBody(given);
    expect(body).toBeInstanceOf(Blob);
    const bytes = new Uint8Array(await (body as Blob).arrayBuffer());
    expect([bytes.length, bytes[0], bytes[LARGE / 2], bytes[LARGE]]).toEqual([LARGE + 5, 1, 2, 3]);
    expect(posted).toHaveLength(1);
    expect(posted[0]!.moved).toEqual(buffers);
  });
});

describe('a float WAV request body', () => {
  const record = { chain: 'c' };
  // Enough stereo frames for the samples alone to pass the size at which a worker writes them.
  const FRAMES = LARGE / 8 + 1;
  const written = (message: unknown) => {
    const { record: sent, audio, key } = message as FloatWavBodyRequest;
    return new Blob([floatWavFrame(sent, audio, key) as Uint8Array<ArrayBuffer>]);
  };

  it('is written where it is asked for while small', async () => {
    const posted = stubWorkers(written);
    const audio = { channels: [Float32Array.from([0.5, -0.25])], sampleRate: 48_000 };
    expect(await floatWavBody(record, audio)).toEqual(floatWavFrame(record, audio));
    expect(posted).toEqual([]);
  });

  it('is written in a worker when song-sized: the same bytes as a blob, the caller’s samples left whole', async () => {
    const posted = stubWorkers(written);
    const left = Float32Array.from({ length: FRAMES }, (_, i) => Math.sin(i / 7));
    const right = Float32Array.from({ length: FRAMES }, (_, i) => Math.cos(i / 5));
    const key = { channels: [Float32Array.from({ length: 64 }, (_, i) => i / 64)], sampleRate: 48_000 };
    const body = await floatWavBody(record, { channels: [left, right], sampleRate: 48_000 }, key);
    expect(body).toBeInstanceOf(Blob);
    const bytes = Buffer.from(await (body as Blob).arrayBuffer());
    expect(bytes.equals(floatWavFrame(record, { channels: [left, right], sampleRate: 48_000 }, key))).toBe(true);
    // Whole buffers go as copies the page makes and moves; nothing of the caller's is moved.
    const moved = posted[0]!.moved as ArrayBuffer[];
    expect(moved.map((buffer) => buffer.byteLength)).toEqual([FRAMES * 4, FRAMES * 4, 64 * 4]);
    expect(moved.some((buffer) => buffer === left.buffer || buffer === right.buffer || buffer === key.channels[0]!.buffer)).toBe(false);
    expect([left.length, right.length]).toEqual([FRAMES, FRAMES]);
  });

  it('moves channels handed over as they are, but copies a view, a buffer sent twice and the key', async () => {
    const posted = stubWorkers(written);
    const left = Float32Array.from({ length: FRAMES }, (_, i) => Math.sin(i / 7));
    const right = Float32Array.from({ length: FRAMES }, (_, i) => Math.cos(i / 5));
    const expected = floatWavFrame(record, { channels: [left, right], sampleRate: 48_000 });
    const [leftBuffer, rightBuffer] = [left.buffer, right.buffer];
    const body = await floatWavBody(record, { channels: [left, right], sampleRate: 48_000 }, undefined, true);
    expect(Buffer.from(await (body as Blob).arrayBuffer()).equals(expected)).toBe(true);
    expect(posted[0]!.moved).toEqual([leftBuffer, rightBuffer]);

    const larger = new Float32Array(FRAMES + 8);
    const view = larger.subarray(8);
    const twice = new Float32Array(FRAMES);
    const key = { channels: [new Float32Array(16)], sampleRate: 48_000 };
    await floatWavBody(record, { channels: [twice, twice, view], sampleRate: 48_000 }, key, true);
    const moved = posted[1]!.moved as ArrayBuffer[];
    expect(moved[0]).toBe(twice.buffer);
    expect(moved.slice(1).some((buffer) => buffer === twice.buffer || buffer === larger.buffer || buffer === key.channels[0]!.buffer)).toBe(false);
    expect([view.length, key.channels[0]!.length]).toEqual([FRAMES, 16]);
  });

  it('sends a view of a larger buffer as its own samples, and numbers of another array as floats', async () => {
    const posted = stubWorkers(written);
    const larger = Float32Array.from({ length: FRAMES * 2 + 10 }, (_, i) => i);
    const view = larger.subarray(10, 10 + FRAMES * 2);
    const plain = Array.from({ length: 4 }, (_, i) => i + 0.1);
    await floatWavBody(record, { channels: [view], sampleRate: 44_100 }, { channels: [plain], sampleRate: 44_100 });
    const sent = posted[0]!.message as FloatWavBodyRequest;
    const [audio, key] = [sent.audio.channels[0] as Float32Array, sent.key!.channels[0] as Float32Array];
    expect([audio.buffer.byteLength, audio[0], key instanceof Float32Array, key[1]]).toEqual([FRAMES * 8, 10, true, Math.fround(1.1)]);
    expect(posted[0]!.moved).toEqual([audio.buffer, key.buffer]);
  });
});

describe('in the window, whose WebKitGTK dies reading a blob body', () => {
  const inWindow = () => vi.stubGlobal('__VARELUNE__', { kind: 'window' });
  // What each of the page's body workers makes, in the form it is asked for.
  const worked = (message: unknown) => {
    const request = message as JoinedBodyRequest | FloatWavBodyRequest;
    const bytes = 'parts' in request ? joinedBytes(request.parts) : floatWavFrame(request.record, request.audio, request.key);
    return request.form === 'blob' ? new Blob([bytes as Uint8Array<ArrayBuffer>]) : bytes;
  };
  const ramp = (length: number) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 7) % 251;
    return bytes;
  };
  const frames = LARGE / 4 + 3;
  const tone = { channels: [Float32Array.from({ length: frames }, (_, i) => Math.sin(i / 9))], sampleRate: 44_100 };
  // Name, the body, the bytes it must hold, whether a worker makes it.
  const cases: [string, () => Promise<unknown>, () => Uint8Array, boolean][] = [
    ['small bytes', () => requestBody(ramp(1000)), () => ramp(1000), false],
    ['a small view of a larger buffer', () => requestBody(ramp(1000).subarray(10, 20)), () => ramp(1000).subarray(10, 20), false],
    ['a blob', () => requestBody(new Blob([ramp(300)])), () => ramp(300), false],
    ['song-sized bytes the caller keeps', () => requestBody(ramp(LARGE + 1)), () => ramp(LARGE + 1), false],
    ['song-sized bytes handed over', () => requestBody(ramp(LARGE + 1), true), () => ramp(LARGE + 1), false],
    ['small joined parts', () => joinedBody([ramp(5), ramp(3)]), () => joinedBytes([ramp(5), ramp(3)]), false],
    ['song-sized joined parts', () => joinedBody([ramp(LARGE / 2), ramp(LARGE / 2 + 9)]), () => joinedBytes([ramp(LARGE / 2), ramp(LARGE / 2 + 9)]), true],
    ['one song-sized part', () => joinedBody([ramp(LARGE)]), () => ramp(LARGE), true],
    ['a song-sized float WAV frame', () => floatWavBody({ r: 1 }, tone), () => floatWavFrame({ r: 1 }, tone), true],
  ];
  it.each(cases)('%s go as bytes filling their own buffer, the same bytes', async (_name, make, expected, inWorker) => {
    inWindow();
    const posted = stubWorkers(worked);
    const body = await make();
    expect(body).toBeInstanceOf(Uint8Array);
    const bytes = body as Uint8Array;
    expect([bytes.byteOffset, bytes.byteLength]).toEqual([0, bytes.buffer.byteLength]);
    expect(Buffer.from(bytes).equals(expected())).toBe(true);
    expect(posted.map((job) => (job.message as { form: string }).form)).toEqual(inWorker ? ['bytes'] : []);
  });

  it('copies song-sized bytes the caller keeps, a piece at a time, and moves those handed over', async () => {
    inWindow();
    stubWorkers(worked);
    const kept = ramp(LARGE);
    const sent = await requestBody(kept);
    expect(sent instanceof Uint8Array && sent.buffer !== kept.buffer).toBe(true);
    expect([kept.byteLength, kept[LARGE - 1]]).toEqual([LARGE, ramp(LARGE)[LARGE - 1]]);
    const given = ramp(LARGE);
    expect((await requestBody(given, true)) === given).toBe(true);
  });
});
