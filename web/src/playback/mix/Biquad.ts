// Second-order filters of the vocal effects, in transposed direct form II with one pair of state
// words per channel. A new design keeps the states, so settings can glide without clicks.

export class Biquad {
  b0 = 1;
  b1 = 0;
  b2 = 0;
  a1 = 0;
  a2 = 0;
  private s1l = 0;
  private s2l = 0;
  private s1r = 0;
  private s2r = 0;

  /** Channel 0 is left, anything else right. */
  run(x: number, channel: number): number {
    if (channel === 0) {
      const y = this.b0 * x + this.s1l;
      this.s1l = this.b1 * x - this.a1 * y + this.s2l;
      this.s2l = this.b2 * x - this.a2 * y;
      return y;
    }
    const y = this.b0 * x + this.s1r;
    this.s1r = this.b1 * x - this.a1 * y + this.s2r;
    this.s2r = this.b2 * x - this.a2 * y;
    return y;
  }

  private set(b0: number, b1: number, b2: number, a0: number, a1: number, a2: number): void {
    this.b0 = b0 / a0;
    this.b1 = b1 / a0;
    this.b2 = b2 / a0;
    this.a1 = a1 / a0;
    this.a2 = a2 / a0;
  }

  highpass(hz: number, q: number, rate: number): void {
    const { cs, alpha } = shape(hz, q, rate);
    this.set((1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha);
  }

  /** Band-pass with 0 dB at its centre. */
  bandpass(hz: number, q: number, rate: number): void {
    const { cs, alpha } = shape(hz, q, rate);
    this.set(alpha, 0, -alpha, 1 + alpha, -2 * cs, 1 - alpha);
  }

  peak(hz: number, gainDb: number, q: number, rate: number): void {
    const { cs, alpha } = shape(hz, q, rate);
    const a = 10 ** (gainDb / 40);
    this.set(1 + alpha * a, -2 * cs, 1 - alpha * a, 1 + alpha / a, -2 * cs, 1 - alpha / a);
  }

  highShelf(hz: number, gainDb: number, q: number, rate: number): void {
    const { cs, alpha } = shape(hz, q, rate);
    const a = 10 ** (gainDb / 40);
    const beta = 2 * Math.sqrt(a) * alpha;
    this.set(
      a * (a + 1 + (a - 1) * cs + beta),
      -2 * a * (a - 1 + (a + 1) * cs),
      a * (a + 1 + (a - 1) * cs - beta),
      a + 1 - (a - 1) * cs + beta,
      2 * (a - 1 - (a + 1) * cs),
      a + 1 - (a - 1) * cs - beta,
    );
  }
}

function shape(hz: number, q: number, rate: number): { cs: number; alpha: number } {
  const w0 = (2 * Math.PI * Math.min(hz, 0.45 * rate)) / rate;
  return { cs: Math.cos(w0), alpha: Math.sin(w0) / (2 * q) };
}
