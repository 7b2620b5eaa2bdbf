// Which of the mix's plug-in chains the engine streams live before playback.
import { allSlots } from '../domain/chain';
import type { LiveChain } from '../domain/playback/inputs';

/**
 * Whether a chain needs a live stream before playback: it has plug-ins, is switched on, and is not
 * the vocal chain while the original vocal plays (that chain is skipped then).
 */
export function needsStream(chain: LiveChain, source: 'original' | 'corrected'): boolean {
  if (!chain.enabled || chain.chain === undefined || allSlots(chain.chain).length === 0) return false;
  return chain.key !== 'vocal' || source === 'corrected';
}
