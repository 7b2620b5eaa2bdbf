import { describe, expect, it } from 'vitest';
import { DEFAULT_MIX_EFFECTS, type MixEffects } from '../../domain/session/mixEffects';
import { VocalEffects } from './VocalEffects';

const RATE = 48000;
const N = 128;

function tone(hz: number, level: number, blocks: number, rate = RATE): Float32Array[] {
  return Array.from({ length: blocks }, (_, b) =>
    Float32Array.from({ length: N }, (_, k) => level * Math.sin((2 * Math.PI * hz * (b * N + k)) / rate)),
  );
}

/** Runs blocks of mono vocal and backing through the stage; returns the left output, joined. */
function render(fx: VocalEffects, vocal: Float32Array[], backing: Float32Array[]): Float32Array {
  const out = new Float32Array(vocal.length * N);
  const l = new Float32Array(N);
  const r = new Float32Array(N);
  vocal.forEach((block, b) => {
    fx.process([block], [backing[b]!], [l, r]);
    out.set(l, b * N);
  });
  return out;
}

function withEffects(edit: (effects: MixEffects) => void): MixEffects {
  const effects = structuredClone(DEFAULT_MIX_EFFECTS) as MixEffects;
  edit(effects);
  return effects;
}

describe('VocalEffects', () => {
  it.each([
    ['every effect off', (effects: MixEffects) => void effects],
    ['the equaliser on', (effects: MixEffects) => Object.assign(effects.eq, { enabled: true, presenceDb: 4 })],
    ['the compressor on', (effects: MixEffects) => Object.assign(effects.compressor, { enabled: true, thresholdDb: -20, makeupDb: 3 })],
    ['everything bypassed', (effects: MixEffects) => Object.assign(effects, { bypass: true, eq: { ...effects.eq, enabled: true } })],
  ])('renders an export with %s exactly as the live stage does', (_name, edit) => {
    const settings = withEffects(edit);
    const [live, exported] = [false, true].map((forExport) => {
      const fx = new VocalEffects(RATE, forExport);
      fx.update(settings, 0.98);
      // Zero is zero whatever its sign: no file format keeps the difference.
      return Array.from(render(fx, tone(440, 0.5, 60), tone(110, 0.4, 60)), (sample) => sample + 0);
    });
    expect(exported).toEqual(live);
  });

  it('with defaults passes vocal plus backing, limited at 0.98', () => {
    const fx = new VocalEffects(RATE);
    const vocal = tone(440, 0.3, 20);
    const backing = tone(110, 0.2, 20);
    const out = render(fx, vocal, backing);
    for (let k = 0; k < out.length; k += 1) expect(out[k]).toBeCloseTo(vocal[Math.floor(k / N)]![k % N]! + backing[Math.floor(k / N)]![k % N]!, 6);
    const loud = render(new VocalEffects(RATE), tone(440, 0.9, 4), tone(440, 0.9, 4));
    expect(Math.max(...loud.map(Math.abs))).toBeLessThanOrEqual(0.98 + 1e-6);
    expect(new VocalEffects(RATE).meters.spaceBands.every((band) => band.reductionDb === 0)).toBe(true);
  });

  const ceilings: [string, unknown, number][] = [
    ['above the range', 1.2, 0.98],
    ['below the range', 0.3, 0.5],
    ['missing', undefined, 0.98],
    ['not a number', 'x', 0.98],
    ['inside', 0.7, 0.7],
  ];
  it.each(ceilings)('a ceiling %s becomes the clamped value', (_name, ceiling, expected) => {
    const fx = new VocalEffects(RATE);
    fx.update(DEFAULT_MIX_EFFECTS, ceiling);
    expect(fx.ceiling).toBe(expected);
  });

  it('ignores invalid settings but still takes their ceiling', () => {
    const fx = new VocalEffects(RATE);
    fx.update(withEffects((e) => (e.compressor.ratio = 9)), 0.6);
    expect(fx.settings.compressor.ratio).toBe(3);
    expect(fx.ceiling).toBe(0.6);
  });

  it('compresses a level at the threshold by the soft knee: 0.75 · (1 − 1/ratio) dB', () => {
    const fx = new VocalEffects(RATE);
    // A square wave of level 10^(-30/20) keeps the detector at exactly the threshold.
    fx.update(withEffects((e) => (e.compressor.enabled = true)));
    const level = 10 ** (-30 / 20);
    const square = Array.from({ length: 200 }, () => new Float32Array(N).fill(level));
    render(fx, square, Array.from({ length: 200 }, () => new Float32Array(N)));
    expect(fx.meters.compressionDb).toBeCloseTo(0.75 * (1 - 1 / 3), 2);
  });

  it('export without space leaves the backing bit-exact; with space the ducker cuts it', () => {
    const backing = tone(1000, 0.3, 50);
    const silentVoice = Array.from({ length: 50 }, () => new Float32Array(N));
    const exact = render(new VocalEffects(RATE, true), silentVoice, backing);
    backing.forEach((block, b) => expect(exact.subarray(b * N, (b + 1) * N)).toEqual(block));

    const spaced = new VocalEffects(RATE, true);
    spaced.update(withEffects((e) => {
      e.space.enabled = true;
      e.space.depthDb = 9;
    }));
    render(spaced, tone(1000, 0.5, 100), tone(1000, 0.3, 100));
    expect(spaced.meters.spaceDb).toBeGreaterThan(3);
  });

  it('bypass releases the space cuts and only gates and limiter act', () => {
    const fx = new VocalEffects(RATE);
    fx.update(withEffects((e) => {
      e.space.enabled = true;
      e.space.depthDb = 9;
      e.eq.enabled = true;
      e.eq.presenceDb = 6;
    }));
    render(fx, tone(1000, 0.5, 100), tone(1000, 0.3, 100));
    expect(fx.meters.spaceDb).toBeGreaterThan(3);
    fx.update(withEffects((e) => {
      e.bypass = true;
      e.space.enabled = true;
      e.eq.enabled = true;
      e.eq.presenceDb = 6;
    }));
    const vocal = tone(440, 0.2, 200);
    const backing = tone(220, 0.1, 200);
    const out = render(fx, vocal, backing);
    expect(fx.meters.spaceDb).toBeLessThan(1e-3);
    const last = out.length - 1;
    expect(out[last]).toBeCloseTo(vocal[199]![N - 1]! + backing[199]![N - 1]!, 4);
  });

  it('closes the voice gate within 8 ms when the vocal bus is inaudible', () => {
    const fx = new VocalEffects(RATE);
    fx.monitor(false, true);
    const out = render(fx, Array.from({ length: 4 }, () => new Float32Array(N).fill(0.5)), Array.from({ length: 4 }, () => new Float32Array(N)));
    expect(out[0]).toBeGreaterThan(0.49);
    expect(out[Math.round(0.008 * RATE)]).toBe(0);
  });

  const bandCounts: [number, number][] = [[48000, 21], [44100, 21], [16000, 18]];
  it.each(bandCounts)('at %d Hz the ducker has %d bands', (rate, count) => {
    const bands = new VocalEffects(rate).meters.spaceBands;
    expect(bands.length).toBe(count);
    expect(bands[0]!.hz).toBe(100);
  });
});
