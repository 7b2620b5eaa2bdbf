// The mix's effect stage: equaliser and soft-knee compressor on the vocals, the space ducker on
// the backing, the audibility gates and the output limiter. It always runs, so switching an
// effect only fades its share in or out and the filters never start from cold.
import { DEFAULT_MIX_EFFECTS, isMixEffects, type MixEffects } from '../../domain/session/mixEffects';
import type { MixMeters, SpaceBandMeter } from '../../domain/mix';
import { Biquad } from './Biquad';
import { SpaceDucker } from './SpaceDucker';

export const MAX_CEILING = 0.98;
const MIN_CEILING = 0.5;

export type { MixMeters, SpaceBandMeter };

/** The numeric settings that glide. */
interface Glided {
  highpassHz: number;
  warmthDb: number;
  presenceDb: number;
  airDb: number;
  thresholdDb: number;
  ratio: number;
  attackMs: number;
  releaseMs: number;
  makeupDb: number;
  depthDb: number;
  frequencyHz: number;
  sensitivityDb: number;
  spaceReleaseMs: number;
}

function glidedOf(settings: MixEffects): Glided {
  const { eq, compressor, space } = settings;
  return {
    highpassHz: eq.highpassHz,
    warmthDb: eq.warmthDb,
    presenceDb: eq.presenceDb,
    airDb: eq.airDb,
    thresholdDb: compressor.thresholdDb,
    ratio: compressor.ratio,
    attackMs: compressor.attackMs,
    releaseMs: compressor.releaseMs,
    makeupDb: compressor.makeupDb,
    depthDb: space.depthDb,
    frequencyHz: space.frequencyHz,
    sensitivityDb: space.sensitivityDb,
    spaceReleaseMs: space.releaseMs,
  };
}

function copyOf(settings: MixEffects): MixEffects {
  return { bypass: settings.bypass, eq: { ...settings.eq }, compressor: { ...settings.compressor }, space: { ...settings.space } };
}

const GLIDED_KEYS = Object.keys(glidedOf(DEFAULT_MIX_EFFECTS)) as (keyof Glided)[];

/** The time constant's per-step coefficient at a rate, for a time in ms. */
function coefficient(rate: number, ms: number): number {
  return Math.exp(-1 / ((rate * ms) / 1000));
}

export class VocalEffects {
  settings: MixEffects = copyOf(DEFAULT_MIX_EFFECTS);
  private target: Glided = glidedOf(DEFAULT_MIX_EFFECTS);
  private readonly smooth: Glided = glidedOf(DEFAULT_MIX_EFFECTS);
  private readonly hp = new Biquad();
  private readonly warmth = new Biquad();
  private readonly presence = new Biquad();
  private readonly air = new Biquad();
  readonly spectral: SpaceDucker;
  private eqWet = 0;
  private compWet = 0;
  private voicePower = 0;
  private compression = 0;
  private limiter = 1;
  ceiling = MAX_CEILING;
  private voiceTarget = 1;
  private backingTarget = 1;
  private voiceGate = 1;
  private backingGate = 1;
  private compressionDb = 0;
  private limitingDb = 0;

  constructor(private readonly rate: number, private readonly inactiveSpaceExport = false) {
    this.spectral = new SpaceDucker(rate);
  }

  monitor(vocalAudible: boolean, backingAudible: boolean): void {
    this.voiceTarget = vocalAudible ? 1 : 0;
    this.backingTarget = backingAudible ? 1 : 0;
  }

  /** Valid settings replace the current ones; the ceiling applies either way. */
  update(settings: unknown, ceiling: unknown = MAX_CEILING): void {
    if (isMixEffects(settings)) {
      this.settings = copyOf(settings);
      this.target = glidedOf(this.settings);
    }
    const value = typeof ceiling === 'number' && Number.isFinite(ceiling) ? ceiling : MAX_CEILING;
    this.ceiling = Math.min(MAX_CEILING, Math.max(MIN_CEILING, value));
  }

  get meters(): MixMeters {
    return {
      compressionDb: this.compressionDb,
      spaceDb: this.spectral.maximum,
      limitingDb: this.limitingDb,
      spaceBands: this.spectral.bands.map((band) => ({ hz: band.hz, reductionDb: band.reduction })),
    };
  }

  /**
   * One block: the vocal sum and the backing (one channel serves both sides, none is silence)
   * into the output channels.
   */
  process(vocal: readonly Float32Array[], backing: readonly Float32Array[], output: readonly Float32Array[]): void {
    const outL = output[0];
    if (outL === undefined) return;
    const outR = output[1] ?? null;
    const n = outL.length;
    const R = this.rate;
    const { settings, smooth, target, spectral } = this;
    const skip = this.inactiveSpaceExport && (settings.bypass || !settings.space.enabled);

    const glide = 1 - Math.exp(-n / (0.025 * R));
    for (const key of GLIDED_KEYS) smooth[key] += (target[key] - smooth[key]) * glide;

    this.hp.highpass(smooth.highpassHz, 0.707, R);
    this.warmth.peak(220, smooth.warmthDb, 0.7, R);
    this.presence.peak(3000, smooth.presenceDb, 0.7, R);
    this.air.highShelf(10000, smooth.airDb, 0.707, R);
    if (!skip) {
      spectral.step(
        { depthDb: smooth.depthDb, sensitivityDb: smooth.sensitivityDb, releaseMs: smooth.spaceReleaseMs },
        settings.space.enabled && !settings.bypass,
        n,
      );
    }

    const attack = coefficient(R, smooth.attackMs);
    const release = coefficient(R, smooth.releaseMs);
    const detector = coefficient(R, 12);
    const fade = coefficient(R, 8);
    const limiterRelease = coefficient(R, 60);
    const gateStep = 1 / (0.008 * R);
    const eqOn = settings.eq.enabled && !settings.bypass ? 1 : 0;
    const compOn = settings.compressor.enabled && !settings.bypass ? 1 : 0;
    const slope = 1 - 1 / smooth.ratio;
    const threshold = smooth.thresholdDb;
    const makeup = smooth.makeupDb;

    const vl = vocal[0] ?? null;
    const vr = vocal[1] ?? vl;
    const bl = backing[0] ?? null;
    const br = backing[1] ?? bl;
    let compressionDb = 0;
    let lowestLimiter = 1;
    // An export's settings hold for the whole render: an equaliser or compressor that is off and
    // faded out stays silent, so its filters and detector need not run (live, they keep running
    // so that switching one on never starts it from cold).
    const eqSilent = this.inactiveSpaceExport && eqOn === 0 && this.eqWet === 0;
    const compSilent = this.inactiveSpaceExport && compOn === 0 && this.compWet === 0;

    for (let f = 0; f < n; f += 1) {
      this.voiceGate = toward(this.voiceGate, this.voiceTarget, gateStep);
      this.backingGate = toward(this.backingGate, this.backingTarget, gateStep);
      this.eqWet = this.eqWet * fade + eqOn * (1 - fade);
      this.compWet = this.compWet * fade + compOn * (1 - fade);

      let l = vl === null ? 0 : vl[f]!;
      let r = vr === null ? 0 : vr[f]!;
      if (!eqSilent) {
        const fl = this.air.run(this.presence.run(this.warmth.run(this.hp.run(l, 0), 0), 0), 0);
        const fr = this.air.run(this.presence.run(this.warmth.run(this.hp.run(r, 1), 1), 1), 1);
        l += (fl - l) * this.eqWet;
        r += (fr - r) * this.eqWet;
      }

      if (!compSilent) {
        this.voicePower = this.voicePower * detector + (1 - detector) * Math.max(l * l, r * r);
        const over = 20 * Math.log10(Math.max(Math.sqrt(this.voicePower), 1e-10)) - threshold;
        const wanted = over <= -3 ? 0 : over >= 3 ? over * slope : (((over + 3) * (over + 3)) / 12) * slope;
        const step = wanted > this.compression ? attack : release;
        this.compression = this.compression * step + wanted * (1 - step);
      }

      if (!skip) spectral.detect(l * this.voiceGate, r * this.voiceGate);

      const exponent = (makeup - this.compression) * this.compWet;
      if (exponent !== 0) {
        const gain = 10 ** (exponent / 20);
        l *= gain;
        r *= gain;
      }

      let xl = bl === null ? 0 : bl[f]!;
      let xr = br === null ? 0 : br[f]!;
      if (!skip) {
        spectral.process(xl, xr);
        xl = spectral.left;
        xr = spectral.right;
      }

      let sumL = l * this.voiceGate + xl * this.backingGate;
      let sumR = r * this.voiceGate + xr * this.backingGate;
      const peak = Math.max(Math.abs(sumL), Math.abs(sumR));
      const g = Math.min(1, this.ceiling / Math.max(peak, 1e-10));
      // Equal values stay exact, so an unlimited mix passes bit for bit.
      this.limiter = g <= this.limiter ? g : this.limiter * limiterRelease + g * (1 - limiterRelease);
      sumL *= this.limiter;
      sumR *= this.limiter;
      outL[f] = sumL;
      if (outR !== null) outR[f] = sumR;

      compressionDb = Math.max(compressionDb, this.compression * this.compWet);
      if (this.limiter < lowestLimiter) lowestLimiter = this.limiter;
    }
    this.compressionDb = compressionDb;
    this.limitingDb = lowestLimiter >= 1 ? 0 : -20 * Math.log10(Math.max(lowestLimiter, 1e-10));
  }
}

function toward(value: number, goal: number, step: number): number {
  if (value < goal) return Math.min(goal, value + step);
  if (value > goal) return Math.max(goal, value - step);
  return value;
}
