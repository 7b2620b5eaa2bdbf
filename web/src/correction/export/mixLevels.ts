// The mix's levels: the vocal and backing gains scaled together so that the loudest possible sum
// of the sources stays under the ceiling.
import { inSlices } from '../../shell/slices';

export interface LevelSources {
  vocalLevel: number;
  backingLevel: number;
  vocalPeak: number;
  backingPeak: number;
  singerPeak: number;
  ceiling: number;
}

export function mixScale(sources: LevelSources, countBacking: boolean): number {
  const total =
    sources.vocalPeak * sources.vocalLevel +
    sources.singerPeak +
    (countBacking ? sources.backingPeak * sources.backingLevel : 0);
  return total > sources.ceiling ? sources.ceiling / total : 1;
}

export function mixGains(sources: LevelSources, countBacking: boolean): [number, number] {
  const k = mixScale(sources, countBacking);
  return [sources.vocalLevel * k, sources.backingLevel * k];
}

/** The largest absolute sample of the channels, found in slices of the page's time. */
export async function peakSliced(channels: readonly Float32Array[]): Promise<number> {
  let peak = 0;
  for (const channel of channels) {
    await inSlices(channel.length, (from, to) => {
      for (let i = from; i < to; i += 1) {
        const value = Math.abs(channel[i]!);
        if (value > peak) peak = value;
      }
    });
  }
  return peak;
}
