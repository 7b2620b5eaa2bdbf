// The mix's plug-in chains as the playback engine runs them live: every chain key of the mix with
// its chain, whether it is switched on, and the track name its messages use.
import { allSlots, harmonyOfKey, singerOfKey, type ChainKey, type PluginChain } from '../chain';
import { mixChain, mixChainKeys } from '../session/mixChains';
import type { LiveMixSettings } from '../session/sessionUi';

export interface LiveChain {
  key: ChainKey;
  chain: PluginChain | undefined;
  enabled: boolean;
  /** The harmony or singer track's name; empty for the bus chains. */
  name: string;
}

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

/**
 * Whether a chain needs a live stream before playback: it has plug-ins, is switched on, and is not
 * the vocal chain while the original vocal plays (that chain is skipped then).
 */
export function needsStream(chain: LiveChain, source: 'original' | 'corrected'): boolean {
  if (!chain.enabled || chain.chain === undefined || allSlots(chain.chain).length === 0) return false;
  return chain.key !== 'vocal' || source === 'corrected';
}
