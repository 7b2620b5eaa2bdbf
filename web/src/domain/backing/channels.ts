// Which channel of a decoded recording the analyses hear.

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

/** Samples summed or copied in one step of the stepped forms below: 4 MiB of floats. */
export const STEP_SAMPLES = 1 << 20;

/** Resolves after the tasks already waiting, so a press or a frame goes first. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * A copy of the channel made a step at a time, yielding to the page between steps: a song-length
 * copy touches hundreds of megabytes of new memory, seconds of the page's thread at once. Null
 * once `wanted` turns false.
 */
export async function copyInSteps(channel: Float32Array, wanted: () => boolean = () => true): Promise<Float32Array | null> {
  const copy = new Float32Array(channel.length);
  for (let from = 0; from < channel.length; from += STEP_SAMPLES) {
    copy.set(channel.subarray(from, Math.min(channel.length, from + STEP_SAMPLES)), from);
    await nextTask();
    if (!wanted()) return null;
  }
  return copy;
}

/**
 * A copy of the channel with the greatest sum of squares (on equal sums the first of them), summed
 * and copied a step at a time as `copyInSteps`.
 */
export async function loudestChannelInSteps(
  channels: readonly Float32Array[],
  wanted: () => boolean = () => true,
): Promise<Float32Array | null> {
  let best = 0;
  let bestSum = -1;
  for (const [index, channel] of channels.entries()) {
    let sum = 0;
    for (let from = 0; from < channel.length; from += STEP_SAMPLES) {
      const to = Math.min(channel.length, from + STEP_SAMPLES);
      for (let i = from; i < to; i += 1) sum += channel[i]! * channel[i]!;
      await nextTask();
      if (!wanted()) return null;
    }
    if (sum > bestSum) {
      bestSum = sum;
      best = index;
    }
  }
  const loudest = channels[best];
  return loudest === undefined ? new Float32Array(0) : copyInSteps(loudest, wanted);
}

/** The mean of the channels, sample by sample. */
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  const length = channels.reduce((max, channel) => Math.max(max, channel.length), 0);
  const out = new Float32Array(length);
  for (const channel of channels) for (let i = 0; i < channel.length; i += 1) out[i] = out[i]! + channel[i]!;
  if (channels.length > 1) for (let i = 0; i < length; i += 1) out[i] = out[i]! / channels.length;
  return out;
}
