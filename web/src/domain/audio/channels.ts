// Whole-buffer helpers shared by every place that lines audio up with a length.

/** Cut or padded with silence to the length; the same array when it already fits. */
export function fitLength(samples: Float32Array, length: number): Float32Array {
  if (samples.length === length) return samples;
  if (samples.length > length) return samples.slice(0, length);
  const padded = new Float32Array(length);
  padded.set(samples);
  return padded;
}
