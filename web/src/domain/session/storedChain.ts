// Plug-in chains read back from a stored session. The page's chain editor owns the chain's full
// model; what a session needs of it is the storable-chain test, the bus copy and the reading of
// the older one-plug-in setting, which live here so a session can be checked on its own.
import { isPluginState } from '../chain/stored';
import { ID_PATTERN, isBoolean, isListOf, isNumberIn, isObject, isTextOf, type Json } from './checks';

/** A chain as the session stores it; the chain editor refines its slots and lanes. */
export interface StoredChain {
  pre: unknown[];
  dry: { levelDb: number; mute: boolean; slots: unknown[] };
  lanes: unknown[];
  post: unknown[];
  sidechainSource?: 'vocal' | 'instrumental';
}

export interface LegacyPlugin {
  bypass: boolean;
  state: string;
}

const MAX_SLOTS = 48;
const MAX_LANES = 16;
const CATEGORIES = new Set(['tone', 'dynamics', 'space', 'repair', 'voice', 'suite', 'utility']);
const LANE_COLORS = new Set(['violet', 'pink', 'coral', 'blue', 'green', 'slate']);

// An optional member must be absent, never null.
function absentOr(record: Json, key: string, test: (value: unknown) => boolean): boolean {
  return !(key in record) || test(record[key]);
}

function validSlot(slot: unknown, seen: Set<string>): boolean {
  if (!isObject(slot) || typeof slot.id !== 'string' || !ID_PATTERN.test(slot.id) || seen.has(slot.id)) return false;
  seen.add(slot.id);
  const plugin = slot.plugin;
  return (
    isObject(plugin) &&
    isTextOf(plugin.classId, 1, 64) &&
    isTextOf(plugin.name, 0, 200) &&
    isTextOf(plugin.vendor, 0, 200) &&
    typeof plugin.category === 'string' &&
    CATEGORIES.has(plugin.category) &&
    isBoolean(slot.bypass) &&
    isNumberIn(slot.mix, 0, 1) &&
    isNumberIn(slot.outputDb, -60, 24) &&
    absentOr(slot, 'state', isPluginState) &&
    absentOr(slot, 'preset', (value) => isTextOf(value, 0, 200)) &&
    absentOr(slot, 'sidechain', isBoolean)
  );
}

function validSections(value: unknown): boolean {
  if (!isObject(value) || !isBoolean(value.on) || (value.target !== 'send' && value.target !== 'return')) return false;
  const markers = new Set<string>();
  return isListOf(value.levels, 512, (level) => {
    if (!isObject(level) || !isTextOf(level.markerId, 1, 200) || markers.has(level.markerId)) return false;
    markers.add(level.markerId);
    return isNumberIn(level.db, -120, 12);
  });
}

/** Whether a value read from a session is a chain the page can store and play. */
export function isStoredChain(value: unknown): value is StoredChain {
  if (!isObject(value) || !isObject(value.dry)) return false;
  const { pre, post, lanes, dry } = value;
  if (!Array.isArray(pre) || !Array.isArray(post) || !Array.isArray(lanes) || !Array.isArray(dry.slots)) return false;
  const slots = new Set<string>();
  const slotsValid = (list: unknown[]) => list.every((slot) => validSlot(slot, slots));
  if (!slotsValid(pre) || !slotsValid(post) || !slotsValid(dry.slots)) return false;
  if (!isNumberIn(dry.levelDb, -120, 12) || !isBoolean(dry.mute) || lanes.length > MAX_LANES) return false;
  if (!absentOr(value, 'sidechainSource', (source) => source === 'vocal' || source === 'instrumental')) return false;
  const laneIds = new Set<string>();
  for (const lane of lanes) {
    if (!isObject(lane) || typeof lane.id !== 'string' || !ID_PATTERN.test(lane.id) || lane.id === 'dry') return false;
    if (laneIds.has(lane.id)) return false;
    laneIds.add(lane.id);
    const fields =
      isTextOf(lane.name, 0, 80) &&
      typeof lane.color === 'string' &&
      LANE_COLORS.has(lane.color) &&
      isNumberIn(lane.sendDb, -120, 12) &&
      isNumberIn(lane.returnDb, -120, 12) &&
      isBoolean(lane.mute) &&
      isBoolean(lane.solo) &&
      Array.isArray(lane.slots) &&
      slotsValid(lane.slots) &&
      absentOr(lane, 'sections', validSections);
    if (!fields) return false;
  }
  return slots.size <= MAX_SLOTS;
}

function allSlots(chain: StoredChain): unknown[] {
  const lanes = chain.lanes.flatMap((lane) => (isObject(lane) && Array.isArray(lane.slots) ? lane.slots : []));
  return [...chain.pre, ...chain.dry.slots, ...lanes, ...chain.post];
}

/** A deep copy; a chain that uses a sidechain then listens to the instrumental. */
export function copyChain(chain: StoredChain): StoredChain {
  const copy = JSON.parse(JSON.stringify(chain)) as StoredChain;
  if (allSlots(copy).some((slot) => isObject(slot) && slot.sidechain === true)) copy.sidechainSource = 'instrumental';
  return copy;
}

export function isLegacyPlugin(value: unknown): value is LegacyPlugin {
  return isObject(value) && isBoolean(value.bypass) && isPluginState(value.state);
}

/** The older one-plug-in setting as a chain: that plug-in alone, full mix, 0 dB out. */
export function legacyChain(legacy: LegacyPlugin): StoredChain {
  let classId = '';
  try {
    const parsed = JSON.parse(legacy.state) as Json;
    if (parsed.classId !== undefined) classId = String(parsed.classId);
  } catch {
    // A state that does not parse keeps an empty class id; the chain editor reports the plug-in.
  }
  const slot = {
    id: 'legacy',
    plugin: { classId, name: 'Saved plug-in', vendor: '', category: 'suite' },
    bypass: legacy.bypass,
    mix: 1,
    outputDb: 0,
    state: legacy.state,
  };
  return { pre: [slot], dry: { levelDb: 0, mute: false, slots: [] }, lanes: [], post: [] };
}
