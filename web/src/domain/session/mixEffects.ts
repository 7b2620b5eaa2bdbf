// The built-in vocal effects a session carries. The mix processor keeps the same defaults and
// the same validity test, so a record the page stores is one the processor accepts.
import { isBoolean, isNumberIn, isObject } from './checks';

interface EqSettings {
  enabled: boolean;
  highpassHz: number;
  warmthDb: number;
  presenceDb: number;
  airDb: number;
}

interface CompressorSettings {
  enabled: boolean;
  thresholdDb: number;
  ratio: number;
  attackMs: number;
  releaseMs: number;
  makeupDb: number;
}

interface SpaceSettings {
  enabled: boolean;
  depthDb: number;
  frequencyHz: number;
  sensitivityDb: number;
  releaseMs: number;
}

export interface MixEffects {
  bypass: boolean;
  eq: EqSettings;
  compressor: CompressorSettings;
  space: SpaceSettings;
}

export const DEFAULT_MIX_EFFECTS: MixEffects = Object.freeze({
  bypass: false,
  eq: Object.freeze({ enabled: false, highpassHz: 80, warmthDb: 0, presenceDb: 0, airDb: 0 }),
  compressor: Object.freeze({ enabled: false, thresholdDb: -30, ratio: 3, attackMs: 20, releaseMs: 150, makeupDb: 0 }),
  space: Object.freeze({ enabled: false, depthDb: 3, frequencyHz: 2500, sensitivityDb: -42, releaseMs: 300 }),
}) as MixEffects;

type Ranges = Record<string, readonly [number, number]>;

const RANGES: Record<'eq' | 'compressor' | 'space', Ranges> = {
  eq: { highpassHz: [20, 200], warmthDb: [-6, 6], presenceDb: [-6, 6], airDb: [-6, 6] },
  compressor: { thresholdDb: [-60, 0], ratio: [1, 8], attackMs: [1, 100], releaseMs: [40, 600], makeupDb: [0, 9] },
  space: { depthDb: [0, 9], frequencyHz: [500, 6000], sensitivityDb: [-60, -12], releaseMs: [80, 1000] },
};

export function isMixEffects(value: unknown): value is MixEffects {
  if (!isObject(value) || !isBoolean(value.bypass)) return false;
  return (Object.keys(RANGES) as (keyof typeof RANGES)[]).every((group) => {
    const section = value[group];
    if (!isObject(section) || !isBoolean(section.enabled)) return false;
    return Object.entries(RANGES[group]).every(([key, [low, high]]) => isNumberIn(section[key], low, high));
  });
}
