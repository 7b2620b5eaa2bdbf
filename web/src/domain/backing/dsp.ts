// Signal building blocks shared by the backing analyses: a radix-2 FFT, the Hann window, box
// resampling and peak-picked chroma frames. Everything works on plain typed arrays so the
// analyses run the same in a worker and in Node.

const twiddles = new Map<number, { cos: Float64Array; sin: Float64Array }>();

function twiddleTable(n: number): { cos: Float64Array; sin: Float64Array } {
  let table = twiddles.get(n);
  if (table === undefined) {
    const cos = new Float64Array(n / 2);
    const sin = new Float64Array(n / 2);
    for (let k = 0; k < n / 2; k += 1) {
      cos[k] = Math.cos((-2 * Math.PI * k) / n);
      sin[k] = Math.sin((-2 * Math.PI * k) / n);
    }
    table = { cos, sin };
    twiddles.set(n, table);
  }
  return table;
}

/** In-place iterative forward FFT, unnormalised; the length must be a power of two. */
function fft(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i += 1) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      const r = re[i]!;
      re[i] = re[j]!;
      re[j] = r;
      const m = im[i]!;
      im[i] = im[j]!;
      im[j] = m;
    }
  }
  const { cos, sin } = twiddleTable(n);
  for (let size = 2; size <= n; size <<= 1) {
    const half = size >> 1;
    const step = n / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < half; k += 1) {
        const wr = cos[k * step]!;
        const wi = sin[k * step]!;
        const a = start + k;
        const b = a + half;
        const xr = re[b]! * wr - im[b]! * wi;
        const xi = re[b]! * wi + im[b]! * wr;
        re[b] = re[a]! - xr;
        im[b] = im[a]! - xi;
        re[a] = re[a]! + xr;
        im[a] = im[a]! + xi;
      }
    }
  }
}

function hann(n: number): Float64Array {
  const window = new Float64Array(n);
  for (let i = 0; i < n; i += 1) window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
  return window;
}

/**
 * Box resampling: each output sample is the mean of the input samples it covers; with
 * `strict`, a non-finite input sample throws instead of spreading NaN through the analysis.
 */
export function boxResample(samples: ArrayLike<number>, rate: number, target: number, strict = false): Float32Array {
  const length = Math.floor((samples.length * target) / rate);
  const out = new Float32Array(length);
  for (let k = 0; k < length; k += 1) {
    const from = Math.floor((k * rate) / target);
    const to = Math.max(from + 1, Math.floor(((k + 1) * rate) / target));
    let sum = 0;
    for (let i = from; i < to; i += 1) {
      const value = i < samples.length ? samples[i]! : 0;
      if (strict && !Number.isFinite(value)) throw new Error('Invalid audio sample.');
      sum += value;
    }
    out[k] = sum / (to - from);
  }
  return out;
}

/** Scratch space for the magnitude spectra of one frame size, reused frame after frame. */
interface Spectrum {
  size: number;
  re: Float64Array;
  im: Float64Array;
  magnitude: Float64Array;
  window: Float64Array;
}

export function spectrum(size: number): Spectrum {
  return {
    size,
    re: new Float64Array(size),
    im: new Float64Array(size),
    magnitude: new Float64Array(size / 2),
    window: hann(size),
  };
}

/** |X_k| (k = 0 … N/2 − 1) of the Hann-windowed frame starting at `start`; samples past the end count as 0. */
export function magnitudes(scratch: Spectrum, signal: ArrayLike<number>, start: number): Float64Array {
  const { re, im, window, size, magnitude } = scratch;
  for (let i = 0; i < size; i += 1) {
    const index = start + i;
    re[i] = (index < signal.length ? signal[index]! : 0) * window[i]!;
    im[i] = 0;
  }
  fft(re, im);
  for (let k = 0; k < size / 2; k += 1) magnitude[k] = Math.sqrt(re[k]! * re[k]! + im[k]! * im[k]!);
  return magnitude;
}

interface ChromaFrame {
  time: number;
  treble: Float64Array;
  bass: Float64Array;
  energy: number;
}

/** The pitch class of a frequency as a real number in [0, 12). */
export function pitchClassOf(frequency: number): number {
  const value = (69 + 12 * Math.log2(frequency / 440)) % 12;
  return value < 0 ? value + 12 : value;
}

export function circularDistance(a: number, b: number, period = 12): number {
  const d = Math.abs(a - b) % period;
  return Math.min(d, period - d);
}

/** The bin offset (±0.5) of a peak by a parabola through the logs of its three magnitudes. */
export function peakOffset(left: number, centre: number, right: number): number {
  const a = Math.log(left + 1e-12);
  const b = Math.log(centre + 1e-12);
  const c = Math.log(right + 1e-12);
  let denominator = a - 2 * b + c;
  if (denominator === 0) denominator = 1;
  return Math.max(-0.5, Math.min(0.5, (0.5 * (a - c)) / denominator));
}

function addBandPeaks(
  magnitude: Float64Array, lo: number, hi: number, size: number, rate: number, out: Float64Array,
): void {
  let largest = 0;
  for (let k = lo; k <= hi; k += 1) largest = Math.max(largest, magnitude[k]!);
  const floor = 0.05 * largest;
  for (let k = Math.max(lo, 1); k <= hi; k += 1) {
    const value = magnitude[k]!;
    if (value < floor || value <= 0 || !(value > magnitude[k - 1]! && value > magnitude[k + 1]!)) continue;
    const bin = k + peakOffset(magnitude[k - 1]!, value, magnitude[k + 1]!);
    const pitch = pitchClassOf((bin * rate) / size);
    for (let c = 0; c < 12; c += 1) {
      const d = circularDistance(pitch, c);
      out[c] = out[c]! + value * Math.exp(-0.5 * (d / 0.3) ** 2);
    }
  }
}

/** Treble (100–2000 Hz) and bass (38–200 Hz) chroma of every frame that fits the signal. */
export function chromaFrames(signal: Float32Array, rate: number, size: number, hop: number): ChromaFrame[] {
  const scratch = spectrum(size);
  const top = size / 2 - 2;
  const bin = (hz: number) => Math.min(top, Math.round((hz * size) / rate));
  const frames: ChromaFrame[] = [];
  for (let start = 0; start + size <= signal.length; start += hop) {
    let energy = 0;
    for (let i = 0; i < size; i += 1) energy += signal[start + i]! * signal[start + i]!;
    const magnitude = magnitudes(scratch, signal, start);
    const treble = new Float64Array(12);
    const bass = new Float64Array(12);
    addBandPeaks(magnitude, bin(100), bin(2000), size, rate, treble);
    addBandPeaks(magnitude, bin(38), bin(200), size, rate, bass);
    frames.push({ time: (start + size / 2) / rate, treble, bass, energy: energy / size });
  }
  return frames;
}

export function round(value: number, digits: number): number {
  const scale = 10 ** digits;
  return Math.round(value * scale) / scale;
}

/** Linear interpolation of `values` at a fractional index; 0 outside. */
export function interpolate(values: ArrayLike<number>, position: number): number {
  if (!(position >= 0) || position > values.length - 1) return 0;
  const i = Math.floor(position);
  const fraction = position - i;
  if (fraction === 0 || i + 1 >= values.length) return values[i]!;
  return values[i]! * (1 - fraction) + values[i + 1]! * fraction;
}
