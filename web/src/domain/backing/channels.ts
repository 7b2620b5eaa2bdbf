// Which channel of a decoded recording the analyses hear.
import type { FrameSlicer } from '../audio/frameSlicer';

/**
 * The index of the channel with the greatest sum of squares over every `step`-th sample (indices
 * 0, step, 2 × step, …); on equal sums the first of them.
 */
export function loudestChannelIndex(channels: readonly Float32Array[], step = 1): number {
  let best = 0;
  let bestSum = -1;
  channels.forEach((channel, index) => {
    let sum = 0;
    for (let i = 0; i < channel.length; i += step) sum += channel[i]! * channel[i]!;
    if (sum > bestSum) {
      bestSum = sum;
      best = index;
    }
  });
  return best;
}

/**
 * A copy of the channel made in the pieces `slices` cuts (on the page's thread, slices of its time:
 * a song-length copy touches hundreds of megabytes of new memory, seconds of the page's thread at
 * once, and even a step of a few megabytes took a fifth of a second under load). Null once
 * `wanted` turns false, which is asked before every piece.
 */
export async function copyInSteps(channel: Float32Array, slices: FrameSlicer, wanted: () => boolean = () => true): Promise<Float32Array | null> {
  const copy = new Float32Array(channel.length);
  let stopped = false;
  await slices(channel.length, (from, to) => {
    stopped ||= !wanted();
    if (!stopped) copy.set(channel.subarray(from, to), from);
  });
  return stopped ? null : copy;
}

/**
 * A copy of the channel with the greatest sum of squares (on equal sums the first of them), summed
 * and copied in the pieces `slices` cuts, as `copyInSteps`.
 */
export async function loudestChannelInSteps(
  channels: readonly Float32Array[],
  slices: FrameSlicer,
  wanted: () => boolean = () => true,
): Promise<Float32Array | null> {
  let best = 0;
  let bestSum = -1;
  for (const [index, channel] of channels.entries()) {
    let sum = 0;
    let stopped = false;
    await slices(channel.length, (from, to) => {
      stopped ||= !wanted();
      if (!stopped) for (let i = from; i < to; i += 1) sum += channel[i]! * channel[i]!;
    });
    if (stopped) return null;
    if (sum > bestSum) {
      bestSum = sum;
      best = index;
    }
  }
  const loudest = channels[best];
  return loudest === undefined ? new Float32Array(0) : copyInSteps(loudest, slices, wanted);
}

/** The mean of the channels, sample by sample. */
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  const length = channels.reduce((max, channel) => Math.max(max, channel.length), 0);
  const out = new Float32Array(length);
  for (const channel of channels) for (let i = 0; i < channel.length; i += 1) out[i] = out[i]! + channel[i]!;
  if (channels.length > 1) for (let i = 0; i < length; i += 1) out[i] = out[i]! / channels.length;
  return out;
}
