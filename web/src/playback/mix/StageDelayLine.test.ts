import { describe, expect, it } from 'vitest';
import { baseDelay, StageDelayLine } from './StageDelayLine';

const RATE = 48000;
const BLOCK = 128;

/** Runs `blocks` blocks of a constant (or per-frame) input through the line; returns the left output. */
function run(line: StageDelayLine, blocks: number, input: (frame: number) => number, active: boolean, from = line.position): Float32Array {
  const out = new Float32Array(blocks * BLOCK);
  const dl = new Float32Array(BLOCK);
  const ol = new Float32Array(BLOCK);
  const or = new Float32Array(BLOCK);
  for (let b = 0; b < blocks; b += 1) {
    for (let f = 0; f < BLOCK; f += 1) dl[f] = input(from + b * BLOCK + f);
    line.process(dl, dl, null, null, ol, or, null, null, BLOCK, active);
    out.set(ol, b * BLOCK);
  }
  return out;
}

/** Answers frames [start, start + n) as the chain would: the input times `gain`. */
function answer(line: StageDelayLine, start: number, n: number, input: (frame: number) => number, gain: number, latency = 0): boolean {
  const pcm = new Float32Array(2 * n);
  for (let i = 0; i < n; i += 1) {
    pcm[i] = input(start + i - latency) * gain;
    pcm[n + i] = pcm[i]!;
  }
  return line.receive(start, latency, pcm);
}

describe('StageDelayLine sizes', () => {
  const cases: [string, number, number, number, number, number, number][] = [
    // name, latency, rate, minimum, delay, maxLatency, capacity
    ['44.1 kHz, no latency', 0, 44100, 0, 16384, 14336, 131072],
    ['48 kHz takes 350 ms', 0, 48000, 0, 16896, 14848, 131072],
    ['latency adds whole blocks', 1000, 48000, 0, 17920, 15872, 131072],
    ['a larger minimum wins', 0, 48000, 20001, 20096, 18048, 131072],
    ['2 s of latency at 8 kHz', 16000, 8000, 0, 32384, 30336, 65536],
  ];
  it.each(cases)('%s', (_name, latency, rate, minimum, delay, maxLatency, capacity) => {
    const line = new StageDelayLine(latency, rate, minimum);
    expect([line.delay, line.maxLatency, line.capacity]).toEqual([delay, maxLatency, capacity]);
    expect(baseDelay(latency, rate)).toBeLessThanOrEqual(delay);
  });
});

describe('StageDelayLine playback', () => {
  const signal = (frame: number) => Math.sin(frame * 0.01) * 0.5;

  it('is a plain delay while inactive, silent before its delay', () => {
    const line = new StageDelayLine(0, RATE);
    const out = run(line, Math.ceil((line.delay + 300) / BLOCK), signal, false, 0);
    expect(out.subarray(0, line.delay).every((v) => v === 0)).toBe(true);
    for (let k = line.delay; k < out.length; k += 1) expect(out[k]).toBe(Math.fround(signal(k - line.delay)));
  });

  it('falls back to the dry signal from 0 within 5 ms when the stream never answers', () => {
    const line = new StageDelayLine(0, RATE);
    const out = run(line, Math.ceil((line.delay + 1000) / BLOCK), () => 0.25, true, 0);
    const d = line.delay;
    expect(out[d - 1]).toBe(0);
    expect(out[d]).toBe(0);
    expect(out[d + 120]).toBeGreaterThan(0);
    expect(out[d + 240]).toBeCloseTo(0.25, 7);
    expect(line.fallbackActive).toBe(true);
  });

  it('plays processed audio, falls back at the chain loudness, and returns 1024 good frames later over 5 ms', () => {
    const line = new StageDelayLine(0, RATE);
    const d = line.delay;
    const total = d + 8 * 1024;
    // The chain doubles the level and answers every frame up to `gapFrom`, then nothing for a
    // while, then answers again.
    const gapFrom = 4096;
    const gapTo = 6144;
    for (let start = 0; start < total; start += 1024) {
      if (start >= gapFrom && start < gapTo) continue;
      expect(answer(line, start, 1024, signal, 2)).toBe(true);
    }
    const out = run(line, Math.ceil(total / BLOCK), signal, true, 0);
    for (const k of [d, d + 100, d + gapFrom - 1]) expect(out[k]).toBeCloseTo(2 * signal(k - d), 6);
    // Fallback: the dry signal at the chain's loudness (×2), reached from the last output in 5 ms.
    expect(out[d + gapFrom]).toBeCloseTo(2 * signal(gapFrom - 1), 2);
    for (const k of [d + gapFrom + 300, d + gapTo - 1]) expect(out[k]).toBeCloseTo(2 * signal(k - d), 3);
    // Healthy again: dry until 1023 good frames, then a 5 ms fade to the processed sound.
    expect(out[d + gapTo + 1000]).toBeCloseTo(2 * signal(gapTo + 1000), 3);
    expect(out[d + gapTo + 1023 + 240]).toBeCloseTo(2 * signal(gapTo + 1023 + 240), 6);
    expect(line.fallbackActive).toBe(false);
  });

  it('takes the chain latency off: a block answered late lands on its input frames', () => {
    const line = new StageDelayLine(500, RATE);
    const latency = 500;
    for (let start = 0; start < line.delay + 2048 + latency; start += 1024) answer(line, start, 1024, signal, 1, latency);
    const out = run(line, Math.ceil((line.delay + 2048) / BLOCK), signal, true, 0);
    for (const k of [line.delay, line.delay + 777]) expect(out[k]).toBeCloseTo(signal(k - line.delay), 6);
  });

  it('after a failure stays dry in sync; after a flush the old frames are silent', () => {
    const line = new StageDelayLine(0, RATE);
    for (let start = 0; start < line.delay + 1024; start += 1024) answer(line, start, 1024, signal, 3);
    line.fail();
    const out = run(line, Math.ceil((line.delay + 512) / BLOCK), signal, true, 0);
    expect(out[line.delay + 400]).toBeCloseTo(signal(400), 6);
    line.flush();
    const after = run(line, 4, signal, false);
    expect(after.every((v) => v === 0)).toBe(true);
  });

  const rejected: [string, number, number, Float32Array][] = [
    ['1025 frames', 0, 0, new Float32Array(2050)],
    ['no frames', 0, 0, new Float32Array(0)],
    ['an odd sample count', 0, 0, new Float32Array(7)],
    ['a NaN', 0, 0, Float32Array.from([0, Number.NaN])],
    ['a negative start', -1, 0, new Float32Array(2)],
    ['a fractional start', 0.5, 0, new Float32Array(2)],
    ['latency beyond the line', 0, 14849, new Float32Array(2)],
    ['too far ahead', 131072, 0, new Float32Array(2)],
  ];
  it.each(rejected)('rejects a block with %s', (_name, start, latency, pcm) => {
    expect(new StageDelayLine(0, RATE).receive(start, latency, pcm)).toBe(false);
  });
});
