// Stereo blocks of the mix: two channels of one block's length, and the copies and sums the mix
// runs on them every block, without allocating.

export class Stereo {
  l: Float32Array;
  r: Float32Array;
  readonly list: Float32Array[];
  constructor(n: number) {
    this.l = new Float32Array(n);
    this.r = new Float32Array(n);
    this.list = [this.l, this.r];
  }
  clear(): void {
    this.l.fill(0);
    this.r.fill(0);
  }
}

/** Two channels from an input (second absent: the first; first absent: silence). */
export function copyStereo(channels: readonly Float32Array[], into: Stereo, n: number): void {
  const l = channels[0];
  if (l === undefined) {
    into.clear();
    return;
  }
  const r = channels[1] ?? l;
  copyChannel(l, into.l, n);
  copyChannel(r, into.r, n);
}

export function copyChannel(from: Float32Array, into: Float32Array, n: number): void {
  for (let k = 0; k < n; k += 1) into[k] = from[k] ?? 0;
}

export function addStereo(channels: readonly Float32Array[], into: Stereo, n: number): void {
  const l = channels[0]!;
  const r = channels[1] ?? l;
  for (let k = 0; k < n; k += 1) {
    into.l[k] = into.l[k]! + l[k]!;
    into.r[k] = into.r[k]! + r[k]!;
  }
}

export function mixInto(bus: Stereo, source: Stereo, levels: Float64Array, n: number): void {
  for (let k = 0; k < n; k += 1) {
    bus.l[k] = bus.l[k]! + source.l[k]! * levels[k]!;
    bus.r[k] = bus.r[k]! + source.r[k]! * levels[k]!;
  }
}

export function sumInto(into: Stereo, parts: readonly Stereo[], n: number): void {
  for (let k = 0; k < n; k += 1) {
    let l = 0;
    let r = 0;
    for (const part of parts) {
      l += part.l[k]!;
      r += part.r[k]!;
    }
    into.l[k] = l;
    into.r[k] = r;
  }
}
