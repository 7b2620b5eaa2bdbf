// The page's plug-in chains: plain immutable values kept inside the mix settings, with the request
// shape the back end takes. Levels are in dB here and become linear gains only in a `ChainSpec`.
import type { SongMarker } from '../audio';

/** The categories a plug-in is filed under, in the order the page lists them. */
export const PLUGIN_CATEGORIES = [
  { key: 'tone', label: 'Tone' },
  { key: 'dynamics', label: 'Dynamics' },
  { key: 'space', label: 'Space' },
  { key: 'repair', label: 'Repair' },
  { key: 'voice', label: 'Voice' },
  { key: 'suite', label: 'Suite' },
  { key: 'utility', label: 'Utility' },
] as const;

export type PluginCategory = (typeof PLUGIN_CATEGORIES)[number]['key'];

export function categoryLabel(category: PluginCategory): string {
  return PLUGIN_CATEGORIES.find((entry) => entry.key === category)?.label ?? 'Utility';
}

export const LANE_COLORS = ['violet', 'pink', 'coral', 'blue', 'green', 'slate'] as const;
export type LaneColor = (typeof LANE_COLORS)[number];

export interface PluginDescriptor {
  classId: string;
  name: string;
  vendor: string;
  category: PluginCategory;
}

export interface PluginSlot {
  id: string;
  plugin: PluginDescriptor;
  bypass: boolean;
  /** Wet proportion, 0 to 1. */
  mix: number;
  /** -60 to 24 dB; -60 dB is silence. */
  outputDb: number;
  /** The plug-in's saved state text; absent while it runs on its defaults. */
  state?: string;
  preset?: string;
  sidechain?: boolean;
}

interface SectionLevel {
  markerId: string;
  db: number;
}

export interface LaneSections {
  on: boolean;
  /** The send lets tails ring out; the return changes the lane's output at once. */
  target: 'send' | 'return';
  levels: SectionLevel[];
}

export interface PluginLane {
  id: string;
  name: string;
  color: LaneColor;
  sendDb: number;
  returnDb: number;
  mute: boolean;
  solo: boolean;
  slots: PluginSlot[];
  sections?: LaneSections;
}

interface DryPath {
  levelDb: number;
  mute: boolean;
  slots: PluginSlot[];
}

export type SidechainSource = 'vocal' | 'instrumental';

export interface PluginChain {
  pre: PluginSlot[];
  dry: DryPath;
  lanes: PluginLane[];
  post: PluginSlot[];
  sidechainSource?: SidechainSource;
}

export type ChainSequence =
  | { kind: 'pre' }
  | { kind: 'dry' }
  | { kind: 'post' }
  | { kind: 'lane'; laneId: string };

/** The place before the slot at `index`, or the end when `index` is the list's length. */
export interface InsertTarget {
  sequence: ChainSequence;
  index: number;
}

/** The song context of lane sections: markers, and the song time of the first processed sample. */
export interface ChainSections {
  markers: readonly SongMarker[];
  originSeconds?: number;
}

// The request the back end takes; every object lists its keys in this order.

export interface SlotSpec {
  id: string;
  classId: string;
  bypass: boolean;
  mix: number;
  gain: number;
  state: string | null;
  sidechain: boolean;
}

export interface SectionSpec {
  target: 'send' | 'return';
  /** [seconds on the processed audio's timeline, linear level]. */
  points: [number, number][];
}

export interface LaneSpec {
  id: string;
  send: number;
  gain: number;
  slots: SlotSpec[];
  sections?: SectionSpec;
}

export interface ChainSpec {
  pre: SlotSpec[];
  dry: { gain: number; slots: SlotSpec[] };
  lanes: LaneSpec[];
  post: SlotSpec[];
}
