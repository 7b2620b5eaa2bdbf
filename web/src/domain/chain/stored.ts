// Chains read back from a stored session: the check that refuses anything the page could not have
// written, and the conversion of the old single-plug-in setting. Lengths count characters where the
// back end counts bytes; states are ASCII, so the limits agree.
import { LANE_COLORS, PLUGIN_CATEGORIES, type LaneSections, type PluginChain } from './records';

const MAX_CHAIN_SLOTS = 48;
const MAX_CHAIN_LANES = 16;
const MAX_SECTION_LEVELS = 512;
const MAX_STATE_CHARS = 4_194_304;
export const LANE_NAME_MAX = 80;

const ID = /^[A-Za-z0-9_-]{1,64}$/;
const COLORS: readonly string[] = LANE_COLORS;

type Plain = Record<string, unknown>;

function isPlain(value: unknown): value is Plain {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A text of at most `max` characters (code points, so a name is never refused for its emoji). */
function isText(value: unknown, max: number, min = 0): value is string {
  if (typeof value !== 'string') return false;
  // A text within the limit in code units is within it in code points too, without counting them.
  const length = value.length <= max ? value.length : Array.from(value).length;
  return length >= min && length <= max;
}

function inRange(value: unknown, low: number, high: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
}

const isFlag = (value: unknown): value is boolean => typeof value === 'boolean';

/** An optional field is absent, never null. */
const absentOr = (value: unknown, check: (value: unknown) => boolean) => value === undefined || check(value);

export function isPluginState(value: unknown): value is string {
  if (typeof value !== 'string' || value.length > MAX_STATE_CHARS) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return false;
  }
  return (
    isPlain(parsed) &&
    typeof parsed.classId === 'string' &&
    typeof parsed.component === 'string' &&
    typeof parsed.controller === 'string'
  );
}

export function validateLaneSections(value: unknown): value is LaneSections {
  if (!isPlain(value) || !isFlag(value.on) || (value.target !== 'send' && value.target !== 'return')) return false;
  const levels = value.levels;
  if (!Array.isArray(levels) || levels.length > MAX_SECTION_LEVELS) return false;
  const seen = new Set<string>();
  return levels.every((level: unknown) => {
    if (!isPlain(level) || !isText(level.markerId, 200, 1) || seen.has(level.markerId)) return false;
    seen.add(level.markerId);
    return inRange(level.db, -120, 12);
  });
}

function validPlugin(value: unknown): boolean {
  return (
    isPlain(value) &&
    isText(value.classId, 64, 1) &&
    isText(value.name, 200) &&
    isText(value.vendor, 200) &&
    PLUGIN_CATEGORIES.some((entry) => entry.key === value.category)
  );
}

/** Whether a value is a chain the page can keep; one set of slot ids spans the whole chain. */
export function validateChain(value: unknown): value is PluginChain {
  if (!isPlain(value) || !isPlain(value.dry)) return false;
  const { pre, post, lanes, dry } = value;
  if (!Array.isArray(pre) || !Array.isArray(post) || !Array.isArray(lanes)) return false;

  const slotIds = new Set<string>();
  const validSlot = (slot: unknown): boolean => {
    if (!isPlain(slot) || typeof slot.id !== 'string' || !ID.test(slot.id) || slotIds.has(slot.id)) return false;
    slotIds.add(slot.id);
    return (
      validPlugin(slot.plugin) &&
      isFlag(slot.bypass) &&
      inRange(slot.mix, 0, 1) &&
      inRange(slot.outputDb, -60, 24) &&
      absentOr(slot.state, isPluginState) &&
      absentOr(slot.preset, (preset) => isText(preset, 200)) &&
      absentOr(slot.sidechain, isFlag)
    );
  };
  const validSlots = (slots: unknown) => Array.isArray(slots) && slots.every(validSlot);

  if (!validSlots(pre) || !validSlots(post) || !validSlots(dry.slots)) return false;
  if (!inRange(dry.levelDb, -120, 12) || !isFlag(dry.mute) || lanes.length > MAX_CHAIN_LANES) return false;
  if (!absentOr(value.sidechainSource, (source) => source === 'vocal' || source === 'instrumental')) return false;

  const laneIds = new Set<string>();
  const validLane = (lane: unknown): boolean => {
    if (!isPlain(lane) || typeof lane.id !== 'string' || !ID.test(lane.id) || lane.id === 'dry') return false;
    if (laneIds.has(lane.id)) return false;
    laneIds.add(lane.id);
    return (
      isText(lane.name, LANE_NAME_MAX) &&
      typeof lane.color === 'string' &&
      COLORS.includes(lane.color) &&
      inRange(lane.sendDb, -120, 12) &&
      inRange(lane.returnDb, -120, 12) &&
      isFlag(lane.mute) &&
      isFlag(lane.solo) &&
      validSlots(lane.slots) &&
      absentOr(lane.sections, validateLaneSections)
    );
  };
  return lanes.every(validLane) && slotIds.size <= MAX_CHAIN_SLOTS;
}

/** The stored setting of a session from before chains: one plug-in on the lead vocal. */
export interface LegacyPluginSetting {
  bypass: boolean;
  state: string;
}

/** Whether a stored value is the old setting: a bypass flag and a plug-in state. */
export function isLegacyPluginSetting(value: unknown): value is LegacyPluginSetting {
  return isPlain(value) && isFlag(value.bypass) && isPluginState(value.state);
}

function stateClassId(state: string): string {
  try {
    const parsed: unknown = JSON.parse(state);
    if (!isPlain(parsed) || parsed.classId === undefined || parsed.classId === null) return '';
    return String(parsed.classId);
  } catch {
    return '';
  }
}

/** Turns the old setting into a lead chain holding that one plug-in, state and bypass kept. */
export function legacyChain(setting: LegacyPluginSetting): PluginChain {
  return {
    pre: [
      {
        id: 'nectar',
        plugin: { classId: stateClassId(setting.state), name: 'Nectar 4', vendor: 'iZotope', category: 'suite' },
        bypass: setting.bypass,
        mix: 1,
        outputDb: 0,
        state: setting.state,
      },
    ],
    dry: { levelDb: 0, mute: false, slots: [] },
    lanes: [],
    post: [],
  };
}
