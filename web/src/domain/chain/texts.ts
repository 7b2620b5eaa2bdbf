// The texts the chain screens show for chains, places and levels.
import type { ChainSequence, InsertTarget, PluginChain, PluginSlot } from './records';
import { slotsOf } from './operations';
import { LANE_NAME_MAX } from './stored';

/** Under the plug-in browser when the scan found nothing: the folders a scan looks in. */
export const EMPTY_CATALOGUE_TEXT = 'No VST3 effects were found in ~/.vst3, /usr/lib/vst3 or /usr/local/lib/vst3.';

/** A typed lane name cut to what a stored chain keeps, never inside a character. */
export function clampLaneName(name: string): string {
  return name.length <= LANE_NAME_MAX ? name : Array.from(name).slice(0, LANE_NAME_MAX).join('');
}

export function sequenceLabel(chain: PluginChain, sequence: ChainSequence): string {
  switch (sequence.kind) {
    case 'pre':
      return chain.lanes.length > 0 ? 'Before the split' : 'Main chain';
    case 'post':
      return 'After the merge';
    case 'dry':
      return 'Dry signal';
    case 'lane':
      return chain.lanes.find((lane) => lane.id === sequence.laneId)?.name ?? 'Parallel lane';
  }
}

export function insertLabel(chain: PluginChain, target: InsertTarget): string {
  const label = sequenceLabel(chain, target.sequence);
  const slots = slotsOf(chain, target.sequence);
  const before = target.index > 0 ? slots[target.index - 1] : undefined;
  if (before !== undefined) return `${label} · after ${before.plugin.name}`;
  if (slots.length === 0) return `${label} · first plugin`;
  return `${label} · before ${slots[0]!.plugin.name}`;
}

/** A level to the nearest 0.1 dB with its sign; the minus is U+2212, as typeset. */
export function formatDb(db: number): string {
  if (!Number.isFinite(db)) return '−∞ dB';
  // Whole tenths, so 0.1 steps print without binary fractions.
  const tenths = Math.round(db * 10);
  if (tenths === 0) return '0 dB';
  const magnitude = Math.abs(tenths);
  const number = magnitude % 10 === 0 ? String(magnitude / 10) : (magnitude / 10).toFixed(1);
  return `${tenths < 0 ? '−' : '+'}${number} dB`;
}

/** "45% wet" for a slot mixed below fully wet, else null. */
export function wetText(slot: PluginSlot): string | null {
  return slot.mix < 1 ? `${Math.round(slot.mix * 100)}% wet` : null;
}

/** The card's subtitle: maker, wet share and output level where they differ from the defaults. */
export function slotSummary(slot: PluginSlot): string {
  const parts = [slot.plugin.vendor === '' ? 'VST3' : slot.plugin.vendor, wetText(slot)];
  if (slot.outputDb !== 0) parts.push(formatDb(slot.outputDb));
  return parts.filter((part): part is string => part !== null).join(' · ');
}
