// The mix's chains by key: the four fixed fields, one per additional singer and one per harmony track.
import { FIXED_CHAIN_KEYS, harmonyChainKey, harmonyOfKey, singerChainKey, singerOfKey, type ChainKey, type PluginChain } from '../chain';
import type { MixCommon } from './sessionUi';

const FIXED_FIELDS = { vocal: 'chain', instrumental: 'instrumentalChain', master: 'masterChain', harmonies: 'harmonyChain' } as const;

type FixedField = (typeof FIXED_FIELDS)[keyof typeof FIXED_FIELDS];

/** The field a fixed key reads; any other key that is no singer or harmony track reads the bus. */
function fixedField(key: ChainKey): FixedField {
  return Object.hasOwn(FIXED_FIELDS, key) ? FIXED_FIELDS[key as keyof typeof FIXED_FIELDS] : 'harmonyChain';
}

export function mixChain(mix: MixCommon, key: ChainKey): PluginChain | undefined {
  const singer = singerOfKey(key);
  if (singer !== null) return Object.hasOwn(mix.vocalChains ?? {}, singer) ? mix.vocalChains![singer] : undefined;
  const harmony = harmonyOfKey(key);
  if (harmony !== null) return mix.harmonies?.find((track) => track.id === harmony)?.chain as PluginChain | undefined;
  return mix[fixedField(key)];
}

export function setMixChain<Mix extends MixCommon>(mix: Mix, key: ChainKey, chain: PluginChain | undefined): Mix {
  const singer = singerOfKey(key);
  if (singer !== null) {
    const { [singer]: _old, ...others } = mix.vocalChains ?? {};
    const vocalChains = chain === undefined ? others : { ...others, [singer]: chain };
    const { vocalChains: _all, ...rest } = mix;
    return (Object.keys(vocalChains).length === 0 ? rest : { ...rest, vocalChains }) as Mix;
  }
  const harmony = harmonyOfKey(key);
  if (harmony !== null) {
    if (mix.harmonies === undefined) return mix;
    return {
      ...mix,
      harmonies: mix.harmonies.map((track) => {
        if (track.id !== harmony) return track;
        const { chain: _old, ...rest } = track;
        return chain === undefined ? rest : { ...rest, chain };
      }),
    };
  }
  const field = fixedField(key);
  if (chain !== undefined) return { ...mix, [field]: chain };
  const { [field]: _old, ...rest } = mix;
  return rest as Mix;
}

/** Every chain key of the mix: the fixed four, each harmony track in order, each singer chain. */
export function mixChainKeys(mix: MixCommon): ChainKey[] {
  return [
    ...FIXED_CHAIN_KEYS,
    ...(mix.harmonies ?? []).map((track) => harmonyChainKey(track.id)),
    ...Object.keys(mix.vocalChains ?? {}).map(singerChainKey),
  ];
}
