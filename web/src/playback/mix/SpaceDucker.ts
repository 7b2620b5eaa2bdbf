// The "space" effect: it listens to the voice in third-octave bands and cuts the same bands of
// the backing where the voice is loud, so the voice sits in the mix without being turned up.
import { Biquad } from './Biquad';

interface SpaceValues {
  depthDb: number;
  sensitivityDb: number;
  releaseMs: number;
}

interface Band {
  hz: number;
  q: number;
  first: Biquad;
  second: Biquad;
  cut: Biquad;
  power: number;
  reduction: number;
}

const BAND_COUNT = 21;
const LOWEST_HZ = 100;

export class SpaceDucker {
  readonly bands: Band[] = [];
  private readonly rms: number;
  left = 0;
  right = 0;
  /** The largest band cut of the last block, dB. */
  maximum = 0;

  constructor(private readonly rate: number) {
    this.rms = Math.exp(-1 / (0.012 * rate));
    for (let k = 0; k < BAND_COUNT; k += 1) {
      const hz = LOWEST_HZ * 2 ** (k / 3);
      if (!(hz < 0.4 * rate)) break;
      const w = (2 * Math.PI * hz) / rate;
      const q = 1 / (2 * Math.sinh((Math.LN2 / 2) * (1 / 3) * (w / Math.sin(w))));
      const first = new Biquad();
      const second = new Biquad();
      first.bandpass(hz, q, rate);
      second.bandpass(hz, q, rate);
      this.bands.push({ hz, q, first, second, cut: new Biquad(), power: 0, reduction: 0 });
    }
  }

  /** One frame of the voice into the band detectors. */
  detect(l: number, r: number): void {
    const { rms } = this;
    for (const band of this.bands) {
      const yl = band.second.run(band.first.run(l, 0), 0);
      const yr = band.second.run(band.first.run(r, 1), 1);
      const power = rms * band.power + (1 - rms) * Math.max(yl * yl, yr * yr);
      band.power = power < 1e-25 ? 0 : power;
    }
  }

  /** The cuts for the next block from what the detectors heard. */
  step(space: SpaceValues, enabled: boolean, frames: number): void {
    let loudest = 0;
    for (const band of this.bands) loudest = Math.max(loudest, band.power);
    const top = 10 * Math.log10(Math.max(1e-20, loudest));
    this.maximum = 0;
    for (const band of this.bands) {
      const level = 10 * Math.log10(Math.max(1e-20, band.power));
      const relative = clamp01((level - top + 18) / 12);
      const absolute = clamp01((level - (space.sensitivityDb - 6)) / 12);
      const target = enabled ? space.depthDb * relative * absolute : 0;
      const ms = !enabled ? 8 : target > band.reduction ? 25 : space.releaseMs;
      let reduction = target + (band.reduction - target) * Math.exp(-frames / ((this.rate * ms) / 1000));
      if (reduction < 1e-7) reduction = 0;
      band.reduction = reduction;
      band.cut.peak(band.hz, -reduction, band.q, this.rate);
      this.maximum = Math.max(this.maximum, reduction);
    }
  }

  /** One backing frame through every cut; the result lands in `left` and `right`. */
  process(l: number, r: number): void {
    for (const band of this.bands) {
      l = band.cut.run(l, 0);
      r = band.cut.run(r, 1);
    }
    this.left = l;
    this.right = r;
  }
}

function clamp01(value: number): number {
  return value < 0 ? 0 : value > 1 ? 1 : value;
}
