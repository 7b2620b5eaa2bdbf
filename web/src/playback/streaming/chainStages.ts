// The live chain stages of the mix host: one stage per chain key, each keeping one live session in
// line with its chain. Runs of a stage are serial, the desired chain is read afresh at every pass,
// and a structural change replaces the running graph instead of reopening the session.
import {
  allSlots,
  chainChangeKey,
  sidechainSource,
  toChainSpec,
  type ChainKey,
  type ChainSections,
  type PluginChain,
} from '../../domain/chain';
import { FIRST_TRACK_STAGE, FIXED_STAGES, LAST_TRACK_STAGE, messageType, type KeySource, type MixCommand, type MixReport } from '../../domain/mix';
import type { GraphReport, OpenResult } from '../../shell/records';
import type { LiveChainBridge, MixNodePort } from './liveChainBridge';

const MAX_PASSES = 64;
export const TOO_MANY_CHAINS = 'Too many vocal and harmony track chains are running.';
const RECOVERED_CLEAR_MS = 6000;

/** The session commands the stages use; `DesktopService` has them all. */
export interface StreamService {
  openVst3Stream(sampleRate: number, chain: ReturnType<typeof toChainSpec>): Promise<OpenResult>;
  updateVst3Graph(id: number, chain: ReturnType<typeof toChainSpec>): Promise<GraphReport>;
  closeVst3Stream(id: number): Promise<unknown>;
  editVst3Stream(id: number, slot: string): Promise<string>;
  snapshotVst3Stream(id: number): Promise<Record<string, string>>;
}

export interface ChainInfo extends GraphReport {
  sampleRate: number;
}

interface ChainLabels {
  subject: string;
  fallback: string;
}

export interface ChainStagesOptions {
  node: { port: MixNodePort };
  sampleRate: number;
  service: StreamService;
  startBridge(info: OpenResult, onFailure: (text: string) => void, stage: number, labels: ChainLabels): LiveChainBridge;
  /** All current status texts joined by spaces, or null. */
  onStatus(text: string | null): void;
  onChainInfo(key: ChainKey, info: ChainInfo | null): void;
  /** A track stage came or went: the voices' routing to stage indices must be sent again. */
  onStagesChanged(): void;
  setTimer?(run: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

export interface ChainStages {
  syncChain(key: ChainKey, chain: PluginChain | undefined, enabled: boolean, sections: ChainSections, trackName?: string): Promise<void>;
  retainChains(keys: readonly ChainKey[]): void;
  reloadChain(key: ChainKey): Promise<void>;
  editSlot(key: ChainKey, slotId: string): Promise<string>;
  snapshotChain(key: ChainKey): Promise<Record<string, string>> | null;
  source(correctedLead: boolean): void;
  /** The stage index of a key, or -1 when it has no stage. */
  stageOf(key: ChainKey): number;
  /** "vst-error" and "vst-fallback" from the mix processor. */
  handleProcessorMessage(message: unknown): void;
  close(): void;
}

/** Who a chain's texts talk about. */
function chainLabel(key: ChainKey, trackName?: string): ChainLabels {
  switch (key) {
    case 'vocal':
      return { subject: 'The vocal chain', fallback: 'The vocal' };
    case 'instrumental':
      return { subject: 'The instrumental chain', fallback: 'The instrumental' };
    case 'master':
      return { subject: 'The master chain', fallback: 'The mix' };
    case 'harmonies':
      return { subject: 'The harmony bus chain', fallback: 'The harmonies' };
    default:
      return trackName !== undefined && trackName !== ''
        ? { subject: `The chain on ${trackName}`, fallback: trackName }
        : { subject: 'A vocal track’s chain', fallback: 'That vocal' };
  }
}

/** The processor's key signal code of a chain: −1 none, 0 the vocal sum, 1 the instrumental, 2 the lead. */
export function keySourceCode(chain: PluginChain | undefined, key: ChainKey): KeySource {
  const source = sidechainSource(chain, key);
  if (source === null) return -1;
  if (source === 'instrumental') return 1;
  return key === 'instrumental' || key === 'master' ? 0 : 2;
}

interface Stage {
  key: ChainKey;
  index: number;
  labels: ChainLabels;
  enabled: boolean;
  closed: boolean;
  bridge: LiveChainBridge | null;
  changeKey: string | null;
  slotIds: ReadonlySet<string>;
  desired: PluginChain | undefined;
  sections: ChainSections | undefined;
  queue: Promise<void>;
  scheduled: Promise<void> | null;
}

export function createChainStages(options: ChainStagesOptions): ChainStages {
  const { node, service } = options;
  const setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const stages = new Map<ChainKey, Stage>();
  const statuses = new Map<ChainKey, string>();
  const clearTimers = new Map<ChainKey, unknown>();
  let hostClosed = false;
  let correctedLead = false;

  const post = (message: MixCommand) => node.port.postMessage(message);

  const setStatus = (key: ChainKey, text: string | null) => {
    if ((statuses.get(key) ?? null) === text) return;
    if (clearTimers.has(key)) {
      clearTimer(clearTimers.get(key));
      clearTimers.delete(key);
    }
    if (text === null) statuses.delete(key);
    else statuses.set(key, text);
    options.onStatus(statuses.size === 0 ? null : [...statuses.values()].join(' '));
  };

  const sendActive = (stage: Stage) =>
    post({ type: 'vst-active', stage: stage.index, active: stage.enabled && (stage.key !== 'vocal' || correctedLead) });

  const stageFor = (key: ChainKey): Stage => {
    const existing = stages.get(key);
    if (existing !== undefined) return existing;
    let index = Object.hasOwn(FIXED_STAGES, key) ? FIXED_STAGES[key as keyof typeof FIXED_STAGES] : -1;
    if (index < 0) {
      const used = new Set([...stages.values()].map((stage) => stage.index));
      for (let candidate = FIRST_TRACK_STAGE; candidate <= LAST_TRACK_STAGE && index < 0; candidate += 1) {
        if (!used.has(candidate)) index = candidate;
      }
      if (index < 0) throw new Error(TOO_MANY_CHAINS);
    }
    const stage: Stage = {
      key,
      index,
      labels: chainLabel(key),
      enabled: true,
      closed: false,
      bridge: null,
      changeKey: null,
      slotIds: new Set(),
      desired: undefined,
      sections: undefined,
      queue: Promise.resolve(),
      scheduled: null,
    };
    stages.set(key, stage);
    if (index >= FIRST_TRACK_STAGE) options.onStagesChanged();
    return stage;
  };

  const tearDown = (stage: Stage) => {
    stage.bridge?.close();
    stage.bridge = null;
    stage.changeKey = null;
    stage.slotIds = new Set();
    options.onChainInfo(stage.key, null);
  };

  const live = (stage: Stage) => !stage.closed && !hostClosed;

  const reconcile = async (stage: Stage) => {
    for (let pass = 0; pass < MAX_PASSES && live(stage); pass += 1) {
      const chain = stage.desired;
      const sections = stage.sections;
      const slots = chain === undefined ? [] : allSlots(chain);
      if (chain === undefined || slots.length === 0) {
        if (stage.bridge !== null) tearDown(stage);
        setStatus(stage.key, null);
        return;
      }
      const changeKey = chainChangeKey(chain, sections);
      const bridge = stage.bridge;
      if (bridge !== null && !bridge.failed && stage.changeKey === changeKey) return;

      if (bridge === null || bridge.failed) {
        if (bridge !== null) tearDown(stage);
        const info = await service.openVst3Stream(options.sampleRate, toChainSpec(chain, undefined, sections));
        if (!live(stage)) {
          service.closeVst3Stream(info.id).catch(() => {});
          return;
        }
        const key = stage.key;
        stage.bridge = options.startBridge(info, (text) => setStatus(key, text), stage.index, stage.labels);
        stage.changeKey = changeKey;
        stage.slotIds = new Set(slots.map((slot) => slot.id));
        sendActive(stage);
        setStatus(key, null);
        options.onChainInfo(key, { latency: info.latency, slots: info.slots, sidechain: info.sidechain, sampleRate: options.sampleRate });
        continue;
      }

      // The session keeps the live state of the slots it holds; only new slots bring theirs.
      const held = stage.slotIds;
      const report = await service.updateVst3Graph(bridge.info.id, toChainSpec(chain, (slot) => !held.has(slot.id), sections));
      if (!live(stage) || stage.bridge !== bridge) continue;
      stage.changeKey = changeKey;
      stage.slotIds = new Set(slots.map((slot) => slot.id));
      options.onChainInfo(stage.key, { latency: report.latency, slots: report.slots, sidechain: report.sidechain, sampleRate: options.sampleRate });
      setStatus(stage.key, null);
    }
  };

  /** Joins the scheduled run, or schedules one after the current run, whatever its outcome. */
  const schedule = (stage: Stage, chain: PluginChain | undefined): Promise<void> => {
    stage.desired = chain;
    if (stage.scheduled !== null) return stage.scheduled;
    const run = stage.queue
      .catch(() => {})
      .then(() => {
        stage.scheduled = null;
        return reconcile(stage);
      })
      .catch((failure: unknown) => {
        // The next run must try again rather than trust what this one recorded.
        stage.changeKey = null;
        throw failure;
      });
    stage.scheduled = run;
    stage.queue = run;
    return run;
  };

  const closeStage = (stage: Stage) => {
    stage.closed = true;
    tearDown(stage);
    stage.desired = undefined;
    setStatus(stage.key, null);
  };

  return {
    syncChain(key, chain, enabled, sections, trackName) {
      let stage: Stage;
      try {
        stage = stageFor(key);
      } catch (failure) {
        return Promise.reject(failure);
      }
      stage.enabled = enabled;
      sendActive(stage);
      stage.sections = sections;
      stage.labels = chainLabel(key, trackName);
      post({ type: 'vst-key', stage: stage.index, source: keySourceCode(chain, key) });
      return schedule(stage, chain);
    },

    retainChains(keys) {
      const kept = new Set(keys);
      let removed = false;
      for (const stage of [...stages.values()]) {
        if (stage.index < FIRST_TRACK_STAGE || kept.has(stage.key)) continue;
        closeStage(stage);
        stages.delete(stage.key);
        removed = true;
      }
      if (removed) options.onStagesChanged();
    },

    reloadChain(key) {
      let stage: Stage;
      try {
        stage = stageFor(key);
      } catch (failure) {
        return Promise.reject(failure);
      }
      if (stage.bridge !== null) tearDown(stage);
      return schedule(stage, stage.desired);
    },

    async editSlot(key, slotId) {
      const stage = stageFor(key);
      await stage.queue.catch(() => {});
      const bridge = stage.bridge;
      if (bridge === null) throw new Error(`${stage.labels.subject} is still loading.`);
      const state = await service.editVst3Stream(bridge.info.id, slotId);
      if (hostClosed || stage.bridge !== bridge) throw new Error(`${stage.labels.subject} changed while the plugin window was open.`);
      return state;
    },

    snapshotChain(key) {
      const bridge = stages.get(key)?.bridge ?? null;
      return bridge === null || bridge.failed ? null : service.snapshotVst3Stream(bridge.info.id);
    },

    source(corrected) {
      correctedLead = corrected;
      const vocal = stages.get('vocal');
      if (vocal !== undefined) sendActive(vocal);
    },

    stageOf(key) {
      return stages.get(key)?.index ?? -1;
    },

    handleProcessorMessage(message) {
      const type = messageType(message);
      if (type !== 'vst-error' && type !== 'vst-fallback') return;
      const data = message as Extract<MixReport, { type: 'vst-error' | 'vst-fallback' }>;
      const index = typeof data.stage === 'number' ? data.stage : 0;
      const stage = [...stages.values()].find((entry) => entry.index === index);
      if (stage === undefined) return;
      if (data.type === 'vst-error') {
        setStatus(stage.key, typeof data.message === 'string' ? data.message : null);
        return;
      }
      if (stage.bridge?.failed === true) return;
      const { subject, fallback } = stage.labels;
      if (data.active === true) {
        setStatus(stage.key, `${subject} is catching up. ${fallback} continues without plugins for a moment.`);
        return;
      }
      const text = `${subject} recovered. Playback was preserved during the interruption.`;
      setStatus(stage.key, text);
      const key = stage.key;
      clearTimers.set(
        key,
        setTimer(() => {
          clearTimers.delete(key);
          if (statuses.get(key) === text) setStatus(key, null);
        }, RECOVERED_CLEAR_MS),
      );
    },

    close() {
      hostClosed = true;
      for (const handle of clearTimers.values()) clearTimer(handle);
      clearTimers.clear();
      for (const stage of stages.values()) closeStage(stage);
    },
  };
}
