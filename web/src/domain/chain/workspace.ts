// What the chain workspace offers around the canvas: the lane presets, the browser's filters and
// matching, and the sidechain choices. Pure, so the screen only renders what these decide.
import { chainLatency, newChainId, newSlot, pathAudible } from './operations';
import { sidechainChoosable, type ChainKey } from './keys';
import {
  categoryLabel,
  type LaneColor,
  type PluginCategory,
  type PluginChain,
  type PluginDescriptor,
  type PluginLane,
  type SidechainSource,
} from './records';

export type LanePresetId = 'reverb' | 'delay' | 'parallel' | 'doubler';

interface LanePreset {
  id: LanePresetId;
  name: string;
  color: LaneColor;
  category: PluginCategory;
  sendDb: number;
  returnDb: number;
  /** Which plug-in of the category the lane starts with. */
  pattern: RegExp;
}

export const LANE_PRESETS: readonly LanePreset[] = [
  { id: 'reverb', name: 'Reverb', color: 'violet', category: 'space', sendDb: -10, returnDb: -6, pattern: /reverb|verb\b/i },
  { id: 'delay', name: 'Delay', color: 'pink', category: 'space', sendDb: -12, returnDb: -8, pattern: /delay|echo/i },
  { id: 'parallel', name: 'Parallel compression', color: 'coral', category: 'dynamics', sendDb: 0, returnDb: -12, pattern: /compress/i },
  { id: 'doubler', name: 'Doubler', color: 'blue', category: 'space', sendDb: -6, returnDb: -10, pattern: /dimension|doubler|chorus|voices/i },
];

/** The lane name a preset gets: its own, or with " 2", " 3"… while a lane already has it. */
export function freeLaneName(chain: PluginChain, name: string): string {
  const taken = new Set(chain.lanes.map((lane) => lane.name));
  if (!taken.has(name)) return name;
  let number = 2;
  while (taken.has(`${name} ${number}`)) number += 1;
  return `${name} ${number}`;
}

/** A new lane from a preset, holding the first catalogue plug-in that fits it, or empty. */
export function presetLane(chain: PluginChain, presetId: LanePresetId, catalogue: readonly PluginDescriptor[]): PluginLane {
  const preset = LANE_PRESETS.find((entry) => entry.id === presetId) ?? LANE_PRESETS[0]!;
  const plugin = catalogue.find((entry) => entry.category === preset.category && preset.pattern.test(entry.name));
  return {
    id: newChainId('l'),
    name: freeLaneName(chain, preset.name),
    color: preset.color,
    sendDb: preset.sendDb,
    returnDb: preset.returnDb,
    mute: false,
    solo: false,
    slots: plugin === undefined ? [] : [newSlot(plugin)],
  };
}

export type BrowserFilter = 'all' | PluginCategory;

/** The browser's order of categories, for its filter chips and its groups. */
const BROWSER_CATEGORIES: readonly PluginCategory[] = ['suite', 'tone', 'dynamics', 'space', 'voice', 'repair', 'utility'];
export const BROWSER_FILTERS: readonly BrowserFilter[] = ['all', ...BROWSER_CATEGORIES];

export function filterLabel(filter: BrowserFilter): string {
  return filter === 'all' ? 'All' : categoryLabel(filter);
}

interface PluginGroup {
  category: PluginCategory;
  label: string;
  plugins: PluginDescriptor[];
}

/**
 * The catalogue entries that pass the filter and hold every word of the query in their name,
 * vendor or category label, grouped by category in browser order; entries keep catalogue order.
 */
export function browsePlugins(catalogue: readonly PluginDescriptor[], filter: BrowserFilter, query: string): PluginGroup[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter((word) => word !== '');
  const matches = catalogue.filter((plugin) => {
    if (filter !== 'all' && plugin.category !== filter) return false;
    const text = `${plugin.name} ${plugin.vendor} ${categoryLabel(plugin.category)}`.toLowerCase();
    return words.every((word) => text.includes(word));
  });
  return BROWSER_CATEGORIES.flatMap((category) => {
    const plugins = matches.filter((plugin) => plugin.category === category);
    return plugins.length === 0 ? [] : [{ category, label: categoryLabel(category), plugins }];
  });
}

/** The sidechain source options of a chain whose source the user picks. */
export function sidechainChoices(key: ChainKey): { value: SidechainSource; label: string }[] {
  return key === 'master'
    ? [
        { value: 'vocal', label: 'Vocal, after its chain' },
        { value: 'instrumental', label: 'Instrumental, after its chain' },
      ]
    : [
        { value: 'vocal', label: 'Lead vocal' },
        { value: 'instrumental', label: 'Instrumental' },
      ];
}

/** The signal a slot's sidechain switch names for this chain. */
export function sidechainName(key: ChainKey, chain: PluginChain): string {
  const source: SidechainSource = key === 'vocal' ? 'instrumental' : key === 'instrumental' ? 'vocal' : (chain.sidechainSource ?? 'vocal');
  return key !== 'master' && sidechainChoosable(key) && source === 'vocal' ? 'lead vocal' : source;
}

/** The toolbar's lane readout: heard lanes of all, or "none". */
export function lanesText(chain: PluginChain): string {
  if (chain.lanes.length === 0) return 'none';
  const heard = chain.lanes.filter((lane) => pathAudible(chain, lane.id)).length;
  return `${heard}/${chain.lanes.length} on`;
}

/** What a running chain reports about itself. */
export interface ChainReport {
  latency: number;
  slots: Readonly<Record<string, number>>;
  sidechain: Readonly<Record<string, boolean>>;
  sampleRate?: number;
}

/** The toolbar's latency readout: the compensated latency of the chain in milliseconds. */
export function latencyText(chain: PluginChain, report: ChainReport | null, slotCount: number): string {
  if (slotCount === 0) return '—';
  if (report === null) return 'loading…';
  const rate = report.sampleRate ?? 48000;
  return `${((chainLatency(chain, report.slots) / rate) * 1000).toFixed(1)} ms`;
}

/** The chain switch's tip: what it compares, in words that fit the chain. */
export function bypassTip(key: ChainKey, label: string): string {
  if (key === 'harmonies') return 'Compare the harmonies with and without the bus chain';
  const subject = key.startsWith('harmony:') ? label : `the ${label.toLowerCase()}`;
  return `Compare ${subject} with and without its chain`;
}

/** One chain the workspace offers, with the facts of its live stage. */
export interface ChainTrack {
  id: ChainKey;
  label: string;
  color: 'main' | LaneColor;
  chain: PluginChain;
  report: ChainReport | null;
  bypassed: boolean;
  flowing: boolean;
  source: { title: string; detail: string };
  output: { title: string; detail: string };
}

/** The track a key shows; a removed singer falls back to the lead, a removed harmony track to the bus. */
export function shownTrack(tracks: readonly ChainTrack[], key: ChainKey): ChainTrack | undefined {
  return (
    tracks.find((track) => track.id === key) ??
    (key.startsWith('harmony:') ? tracks.find((track) => track.id === 'harmonies') : undefined) ??
    tracks.find((track) => track.id === 'vocal') ??
    tracks[0]
  );
}
