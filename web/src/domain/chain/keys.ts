// The names of the mix's chains: four fixed ones, and one per additional singer and harmony track.

export type ChainKey = string;

export const FIXED_CHAIN_KEYS: readonly ChainKey[] = ['vocal', 'harmonies', 'instrumental', 'master'];

const SINGER = 'singer:';
const HARMONY = 'harmony:';

export function singerChainKey(id: string): ChainKey {
  return SINGER + id;
}

export function harmonyChainKey(id: string): ChainKey {
  return HARMONY + id;
}

export function singerOfKey(key: ChainKey): string | null {
  return key.startsWith(SINGER) ? key.slice(SINGER.length) : null;
}

export function harmonyOfKey(key: ChainKey): string | null {
  return key.startsWith(HARMONY) ? key.slice(HARMONY.length) : null;
}

/** Whether the user picks this chain's sidechain source; the lead and the instrumental key each other. */
export function sidechainChoosable(key: ChainKey): boolean {
  return key === 'master' || key === 'harmonies' || harmonyOfKey(key) !== null || singerOfKey(key) !== null;
}
