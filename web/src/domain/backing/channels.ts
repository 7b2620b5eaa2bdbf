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

/** A copy of the channel with the greatest sum of squares; on equal sums the first of them. */
export function loudestChannel(channels: readonly Float32Array[]): Float32Array {
  // A typed array's own copy: `Float32Array.from` walks a song-long channel one value at a time.
  return channels[loudestChannelIndex(channels)]?.slice() ?? new Float32Array(0);
}

/** The mean of the channels, sample by sample. */
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  const length = channels.reduce((max, channel) => Math.max(max, channel.length), 0);
  const out = new Float32Array(length);
  for (const channel of channels) for (let i = 0; i < channel.length; i += 1) out[i] = out[i]! + channel[i]!;
  if (channels.length > 1) for (let i = 0; i < length; i += 1) out[i] = out[i]! / channels.length;
  return out;
}
