// Edits of a chain. Each returns a new value that shares what it left alone, so a chain held by an
// earlier render or an undo step stays valid; an id the chain lacks leaves it unchanged.
import type { ChainKey } from './keys';
import type {
  ChainSequence,
  InsertTarget,
  LaneSections,
  PluginChain,
  PluginDescriptor,
  PluginLane,
  PluginSlot,
  SidechainSource,
} from './records';
import { isPluginState } from './stored';

export function emptyChain(): PluginChain {
  return { pre: [], dry: { levelDb: 0, mute: false, slots: [] }, lanes: [], post: [] };
}

/** A slot as a picked plug-in enters a chain: active, fully wet, at unity, on its defaults. */
export function newSlot(plugin: PluginDescriptor): PluginSlot {
  return { id: newChainId('s'), plugin, bypass: false, mix: 1, outputDb: 0 };
}

/** Every slot in signal order: pre, dry, each lane in order, post. */
export function allSlots(chain: PluginChain): PluginSlot[] {
  return [...chain.pre, ...chain.dry.slots, ...chain.lanes.flatMap((lane) => lane.slots), ...chain.post];
}

export function slotsOf(chain: PluginChain, sequence: ChainSequence): readonly PluginSlot[] {
  switch (sequence.kind) {
    case 'pre':
      return chain.pre;
    case 'post':
      return chain.post;
    case 'dry':
      return chain.dry.slots;
    case 'lane':
      return chain.lanes.find((lane) => lane.id === sequence.laneId)?.slots ?? [];
  }
}

function mapSequence(
  chain: PluginChain,
  sequence: ChainSequence,
  edit: (slots: readonly PluginSlot[]) => PluginSlot[],
): PluginChain {
  switch (sequence.kind) {
    case 'pre':
      return { ...chain, pre: edit(chain.pre) };
    case 'post':
      return { ...chain, post: edit(chain.post) };
    case 'dry':
      return { ...chain, dry: { ...chain.dry, slots: edit(chain.dry.slots) } };
    case 'lane':
      if (!chain.lanes.some((lane) => lane.id === sequence.laneId)) return chain;
      return {
        ...chain,
        lanes: chain.lanes.map((lane) => (lane.id === sequence.laneId ? { ...lane, slots: edit(lane.slots) } : lane)),
      };
  }
}

export function insertSlot(chain: PluginChain, target: InsertTarget, slot: PluginSlot): PluginChain {
  return mapSequence(chain, target.sequence, (slots) => {
    const index = Math.min(Math.max(Math.trunc(target.index) || 0, 0), slots.length);
    return [...slots.slice(0, index), slot, ...slots.slice(index)];
  });
}

interface SlotPlace {
  sequence: ChainSequence;
  index: number;
  slot: PluginSlot;
}

/** The sequences of a chain in search order: pre, dry, the lanes in order, post. */
function sequencesOf(chain: PluginChain): ChainSequence[] {
  return [
    { kind: 'pre' },
    { kind: 'dry' },
    ...chain.lanes.map((lane): ChainSequence => ({ kind: 'lane', laneId: lane.id })),
    { kind: 'post' },
  ];
}

export function locateSlot(chain: PluginChain, slotId: string): SlotPlace | null {
  for (const sequence of sequencesOf(chain)) {
    const slots = slotsOf(chain, sequence);
    const index = slots.findIndex((slot) => slot.id === slotId);
    if (index >= 0) return { sequence, index, slot: slots[index]! };
  }
  return null;
}

export function updateSlot(chain: PluginChain, slotId: string, fields: Partial<PluginSlot>): PluginChain {
  const place = locateSlot(chain, slotId);
  if (place === null) return chain;
  return mapSequence(chain, place.sequence, (slots) =>
    slots.map((slot, index) => (index === place.index ? { ...slot, ...fields } : slot)),
  );
}

export function removeSlot(chain: PluginChain, slotId: string): PluginChain {
  const place = locateSlot(chain, slotId);
  if (place === null) return chain;
  return mapSequence(chain, place.sequence, (slots) => slots.filter((_, index) => index !== place.index));
}

/** Appends a lane; the first one splits the chain, its slots staying before the split. */
export function addLane(chain: PluginChain, lane: PluginLane): PluginChain {
  return { ...chain, lanes: [...chain.lanes, lane] };
}

export function updateLane(chain: PluginChain, laneId: string, fields: Partial<PluginLane>): PluginChain {
  if (!chain.lanes.some((lane) => lane.id === laneId)) return chain;
  return { ...chain, lanes: chain.lanes.map((lane) => (lane.id === laneId ? { ...lane, ...fields } : lane)) };
}

/**
 * Drops a lane with its slots. Without lanes there is no split, so removing the last one merges
 * the dry and post slots back into the one line; the dry path keeps its level and mute.
 */
export function removeLane(chain: PluginChain, laneId: string): PluginChain {
  if (!chain.lanes.some((lane) => lane.id === laneId)) return chain;
  const lanes = chain.lanes.filter((lane) => lane.id !== laneId);
  if (lanes.length > 0) return { ...chain, lanes };
  return {
    ...chain,
    pre: [...chain.pre, ...chain.dry.slots, ...chain.post],
    dry: { ...chain.dry, slots: [] },
    lanes: [],
    post: [],
  };
}

/** Sets a marker's own level (appended last), or removes it with null. */
export function setSectionLevel(sections: LaneSections, markerId: string, db: number | null): LaneSections {
  const levels = sections.levels.filter((level) => level.markerId !== markerId);
  return { ...sections, levels: db === null ? levels : [...levels, { markerId, db }] };
}

/** Whether a path is heard: the dry path (null) or a lane, under the lanes' mute and solo. */
export function pathAudible(chain: PluginChain, laneId: string | null): boolean {
  const solo = chain.lanes.some((lane) => lane.solo);
  if (laneId === null) return !chain.dry.mute && !solo;
  const lane = chain.lanes.find((entry) => entry.id === laneId);
  return lane !== undefined && !lane.mute && (!solo || lane.solo);
}

/** The chain's latency in samples: the parallel section costs as much as its slowest path. */
export function chainLatency(chain: PluginChain, latencies: Readonly<Record<string, number>>): number {
  const sum = (slots: readonly PluginSlot[]) =>
    slots.reduce((total, slot) => total + (Object.hasOwn(latencies, slot.id) ? latencies[slot.id]! : 0), 0);
  const parallel = Math.max(sum(chain.dry.slots), ...chain.lanes.map((lane) => sum(lane.slots)));
  return sum(chain.pre) + parallel + sum(chain.post);
}

export function sameInsertTarget(a: InsertTarget, b: InsertTarget): boolean {
  if (a.index !== b.index || a.sequence.kind !== b.sequence.kind) return false;
  return a.sequence.kind !== 'lane' || b.sequence.kind !== 'lane' || a.sequence.laneId === b.sequence.laneId;
}

/** A new slot or lane id: unlikely to repeat within a chain, which is all an id needs. */
export function newChainId(prefix: string): string {
  const random = Math.random().toString(36).split('.')[1] ?? '';
  return prefix + random.slice(0, 8) + Date.now().toString(36).slice(-4);
}

/**
 * The signal that keys a chain's sidechain slots, or null when none takes one. The lead and the
 * instrumental always key each other; every other chain uses its chosen source.
 */
export function sidechainSource(chain: PluginChain | undefined, key: ChainKey): SidechainSource | null {
  if (chain === undefined || !allSlots(chain).some((slot) => slot.sidechain === true)) return null;
  if (key === 'vocal') return 'instrumental';
  if (key === 'instrumental') return 'vocal';
  return chain.sidechainSource ?? 'vocal';
}

/**
 * A deep copy. A copy keyed by its slots' sidechains takes the instrumental as its source: the
 * harmony bus starts as a copy of the lead's chain, which is keyed by the instrumental.
 */
export function copyChain(chain: PluginChain | undefined): PluginChain | undefined {
  if (chain === undefined) return undefined;
  const copy = JSON.parse(JSON.stringify(chain)) as PluginChain;
  return allSlots(copy).some((slot) => slot.sidechain === true) ? { ...copy, sidechainSource: 'instrumental' } : copy;
}

/** Takes the captured states of the listed slots; a text that is no plug-in state is ignored. */
export function applySlotStates(chain: PluginChain, states: Readonly<Record<string, unknown>>): PluginChain {
  const take = (slots: readonly PluginSlot[]) =>
    slots.map((slot) => {
      const state = Object.hasOwn(states, slot.id) ? states[slot.id] : undefined;
      return isPluginState(state) && state !== slot.state ? { ...slot, state } : slot;
    });
  return {
    ...chain,
    pre: take(chain.pre),
    dry: { ...chain.dry, slots: take(chain.dry.slots) },
    lanes: chain.lanes.map((lane) => ({ ...lane, slots: take(lane.slots) })),
    post: take(chain.post),
  };
}

export function hasActiveSlot(chain: PluginChain | undefined): boolean {
  return chain !== undefined && allSlots(chain).some((slot) => !slot.bypass);
}
