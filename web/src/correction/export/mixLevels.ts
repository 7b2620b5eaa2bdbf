// The mix's levels: the vocal and backing gains scaled together so that the loudest possible sum
// of the sources stays under the ceiling.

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

export { peakOf } from '../../domain/audio/peaks';
