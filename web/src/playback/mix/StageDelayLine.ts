// The delay that keeps a plug-in stage in step with the rest of the mix. The stage's input is
// delayed by a fixed amount that covers the round trip to the plug-in host helper plus the
// chain's latency; processed audio coming back fills a ring addressed by input frame, and when a
// frame leaves the line without its processed twin the line plays the dry signal, matched to the
// chain's loudness, until the stream is healthy again. Frame counters pass 2^31 within a day of
// playing, so rings are indexed with % rather than a bit mask.

/** Frames a processed packet holds at most. */
export const PACKET_FRAMES = 1024;
/** Frames of good processed audio before the processed sound comes back. */
const HEALTHY_FRAMES = 1024;
const BLOCK = 128;
/** Slack the chain's latency may not eat into. */
const RESERVE_FRAMES = 2048;

/** Frames of delay for a chain latency: the round-trip slack plus the latency, in whole blocks. */
export function baseDelay(latency: number, sampleRate: number): number {
  return Math.ceil((Math.max(16384, 0.35 * sampleRate) + latency) / BLOCK) * BLOCK;
}

function powerOfTwoAtLeast(value: number): number {
  let capacity = 1;
  while (capacity < value) capacity *= 2;
  return capacity;
}

export class StageDelayLine {
  readonly delay: number;
  readonly maxLatency: number;
  readonly capacity: number;
  private readonly fadeFrames: number;
  private readonly powerAlpha: number;
  private readonly dryL: Float32Array;
  private readonly dryR: Float32Array;
  private readonly backL: Float32Array;
  private readonly backR: Float32Array;
  private readonly wetL: Float32Array;
  private readonly wetR: Float32Array;
  private readonly tags: Float64Array;
  private readonly activeAt: Uint8Array;
  private frame = 0;
  private epoch = 0;
  private failed = false;
  private wetMix = 1;
  private healthy = 0;
  private wetPower = 0;
  private dryPower = 0;
  private fallbackGain = 1;
  private lastL = 0;
  private lastR = 0;
  private bridgeL = 0;
  private bridgeR = 0;
  private bridgeLeft = 0;

  constructor(latency: number, sampleRate: number, minimum = 0) {
    this.delay = Math.max(baseDelay(latency, sampleRate), Math.ceil(minimum / BLOCK) * BLOCK);
    this.maxLatency = this.delay - RESERVE_FRAMES;
    this.fadeFrames = Math.max(1, Math.round(0.005 * sampleRate));
    this.powerAlpha = 1 - Math.exp(-1 / (0.05 * sampleRate));
    this.capacity = powerOfTwoAtLeast(this.delay + 2 * sampleRate + RESERVE_FRAMES);
    this.dryL = new Float32Array(this.capacity);
    this.dryR = new Float32Array(this.capacity);
    this.backL = new Float32Array(this.capacity);
    this.backR = new Float32Array(this.capacity);
    this.wetL = new Float32Array(this.capacity);
    this.wetR = new Float32Array(this.capacity);
    this.tags = new Float64Array(this.capacity).fill(-1);
    this.activeAt = new Uint8Array(this.capacity);
  }

  /** Frames written so far: the index the next input frame gets. */
  get position(): number {
    return this.frame;
  }

  get fallbackActive(): boolean {
    return this.wetMix < 1;
  }

  /** Nothing written before now is ever played as processed audio. */
  flush(): void {
    this.epoch = this.frame;
    this.wetMix = 1;
    this.healthy = 0;
    this.bridgeLeft = 0;
    this.lastL = 0;
    this.lastR = 0;
  }

  /** The stream is gone: dry from now on, in sync. */
  fail(): void {
    this.failed = true;
  }

  /**
   * Stores a processed packet that began at line frame `start`, `latency` frames late; false when
   * the packet cannot be right (and nothing is stored).
   */
  receive(start: number, latency: number, pcm: Float32Array): boolean {
    const n = pcm.length / 2;
    if (!Number.isSafeInteger(start) || start < 0) return false;
    if (!Number.isInteger(n) || n < 1 || n > PACKET_FRAMES) return false;
    if (!Number.isInteger(latency) || latency < 0 || latency > this.maxLatency) return false;
    if (!(start + n - 1 - latency < this.frame + this.capacity)) return false;
    for (let i = 0; i < pcm.length; i += 1) if (!Number.isFinite(pcm[i]!)) return false;
    const played = this.frame - this.delay;
    for (let i = 0; i < n; i += 1) {
      const a = start + i - latency;
      if (a < this.epoch || a < played) continue;
      const slot = a % this.capacity;
      this.wetL[slot] = pcm[i]!;
      this.wetR[slot] = pcm[n + i]!;
      this.tags[slot] = a;
    }
    return true;
  }

  /**
   * One block: D (left, right) is the signal the stage processes, B a pair that only rides along
   * (null for silence); O receives the stage's output, O2 the delayed second pair.
   */
  process(
    dl: Float32Array, dr: Float32Array, bl: Float32Array | null, br: Float32Array | null,
    ol: Float32Array, or: Float32Array, o2l: Float32Array | null, o2r: Float32Array | null,
    n: number, active: boolean,
  ): void {
    const { capacity, delay, fadeFrames } = this;
    for (let f = 0; f < n; f += 1) {
      const w = this.frame % capacity;
      const s = this.frame - delay;
      const c = s >= 0 ? s % capacity : 0;
      this.activeAt[w] = active ? 1 : 0;
      this.dryL[w] = dl[f]!;
      this.dryR[w] = dr[f]!;
      this.backL[w] = bl === null ? 0 : bl[f]!;
      this.backR[w] = br === null ? 0 : br[f]!;
      const playable = s >= this.epoch;
      const inUse = playable && this.activeAt[c] === 1;
      const hasWet = !this.failed && this.tags[c] === s;
      const dryL = this.dryL[c]!;
      const dryR = this.dryR[c]!;
      if (inUse && hasWet) {
        const wl = this.wetL[c]!;
        const wr = this.wetR[c]!;
        this.dryPower += ((dryL * dryL + dryR * dryR) / 2 - this.dryPower) * this.powerAlpha;
        this.wetPower += ((wl * wl + wr * wr) / 2 - this.wetPower) * this.powerAlpha;
        this.healthy += 1;
        if (this.healthy >= HEALTHY_FRAMES) this.wetMix = Math.min(1, this.wetMix + 1 / fadeFrames);
      } else if (inUse) {
        this.healthy = 0;
        if (this.wetMix > 0) {
          const ratio = this.dryPower > 1e-8 ? Math.sqrt(this.wetPower / this.dryPower) : 1;
          this.fallbackGain = this.dryPower > 1e-8 ? Math.min(8, Math.max(0.125, ratio)) : 1;
          this.bridgeL = this.lastL - dryL * this.fallbackGain;
          this.bridgeR = this.lastR - dryR * this.fallbackGain;
          this.bridgeLeft = fadeFrames;
          this.wetMix = 0;
        }
      }
      let outL = 0;
      let outR = 0;
      if (playable && !inUse) {
        outL = dryL;
        outR = dryR;
      } else if (inUse) {
        const dryShare = this.fallbackGain * (1 - this.wetMix);
        const bridge = this.bridgeLeft / fadeFrames;
        outL = dryL * dryShare + (hasWet ? this.wetL[c]! * this.wetMix : 0) + this.bridgeL * bridge;
        outR = dryR * dryShare + (hasWet ? this.wetR[c]! * this.wetMix : 0) + this.bridgeR * bridge;
      }
      ol[f] = outL;
      or[f] = outR;
      this.lastL = outL;
      this.lastR = outR;
      if (o2l !== null) o2l[f] = playable ? this.backL[c]! : 0;
      if (o2r !== null) o2r[f] = playable ? this.backR[c]! : 0;
      if (this.bridgeLeft > 0) this.bridgeLeft -= 1;
      this.frame += 1;
    }
  }
}
