// The mix's plug-in chains as the playback engine runs them live: every chain key of the mix with
// its chain, whether it is switched on, and the track name its messages use.
import { harmonyOfKey, singerOfKey } from '../domain/chain';
import type { LiveChain } from '../domain/playback/inputs';
import { mixChain, mixChainKeys } from '../domain/session/mixChains';
import type { LiveMixSettings } from '../domain/session/sessionUi';

export function liveChains(mix: LiveMixSettings, singerNames: Readonly<Record<string, string>>): LiveChain[] {
  return mixChainKeys(mix).map((key) => {
    const harmony = harmonyOfKey(key);
    const singer = singerOfKey(key);
    const name =
      harmony !== null
        ? (mix.harmonies?.find((track) => track.id === harmony)?.name ?? '')
        : singer !== null && Object.hasOwn(singerNames, singer)
          ? singerNames[singer]!
          : '';
    return { key, chain: mixChain(mix, key), enabled: mix.chainBypassed?.[key] !== true, name };
  });
}
