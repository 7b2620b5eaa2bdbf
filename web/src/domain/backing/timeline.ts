// The instrumental as placed on the vocal's timeline.

/**
 * ⌈length × rate⌉ frames per channel holding the input moved by round(offset × rate) frames: a
 * positive offset starts it later, a negative one drops its beginning; silence elsewhere.
 */
export function placeOnTimeline(channels: readonly Float32Array[], rate: number, length: number, offset: number): Float32Array[] {
  const frames = Math.max(0, Math.ceil(length * rate));
  const shift = Math.round(offset * rate);
  return channels.map((input) => {
    const out = new Float32Array(frames);
    const from = Math.max(0, shift);
    const skip = Math.max(0, -shift);
    const count = Math.min(frames - from, input.length - skip);
    if (count > 0) out.set(input.subarray(skip, skip + count), from);
    return out;
  });
}
