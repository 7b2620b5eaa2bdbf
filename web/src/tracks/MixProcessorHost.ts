// The page's side of the mix processor "vocal-mix": it creates the node with its 26 inputs,
// speaks the processor's messages, hands out the plug-in stage indices, and turns what the
// processor reports (meters, latency, chain trouble) into callbacks for the playback engine.
import type { ChainKey } from '../domain/chain/keys';
import { harmonyOfKey, singerOfKey } from '../domain/chain/keys';
import type { PluginChain, SidechainSource } from '../domain/chain/records';
import { mixAudibility, type AudibilityMix, type AudibleVoice } from '../domain/harmony/model';
import type { GainPreviewRegion } from '../domain/noteGain/regions';
import { DEFAULT_MIX_EFFECTS, type MixEffects } from '../domain/session/mixEffects';
import type { SongMarker } from '../domain/audio';
import mixWorkletUrl from '../workers/mix.worklet.ts?worker&url';
import type { SongClock } from '../workers/mix/songClock';
import { MAX_CEILING, type MixMeters } from '../workers/mix/VocalEffects';
import { LIVE_INPUTS, STAGE_COUNT } from '../workers/mix/VocalMix';
import type { LeadMuteSpan } from './leadOff';

export const TOO_MANY_CHAINS = 'Too many vocal and harmony track chains are running.';
const FIXED_STAGES: Record<string, number> = { vocal: 0, instrumental: 1, master: 2, harmonies: 3 };
const FIRST_FREE_STAGE = 4;
const RECOVERED_SHOWN_MS = 6000;

export interface MixHostCallbacks {
  meters: (meters: MixMeters) => void;
  failed: () => void;
  status: (text: string | null) => void;
  latency: (seconds: number) => void;
  report: (key: ChainKey, report: ChainReport | null) => void;
}

export interface ChainReport {
  latency: number;
  slots: Record<string, number>;
  sidechain: Record<string, boolean>;
  sampleRate: number;
}

/**
 * The live stream of one chain key. The chain client supplies it; it posts to the processor
 * through `post` and reports through the host's callbacks.
 */
export interface ChainStage {
  sync(chain: PluginChain | undefined, enabled: boolean, markers: readonly SongMarker[], name: string): Promise<void>;
  reload(): Promise<void>;
  edit(slot: string): Promise<void>;
  snapshot(): Promise<Record<string, string> | null>;
  close(): void;
}

export interface StageContext {
  key: ChainKey;
  index: number;
  context: BaseAudioContext;
  post: (message: unknown) => void;
  report: (report: ChainReport | null) => void;
}

export type ChainStageFactory = (stage: StageContext) => ChainStage;

/** The voice list as the engine gives it to the processor. */
export interface HostVoice {
  id: string;
  pan: number;
  gain: number;
  vocal: boolean;
  stereo: boolean;
}

/** The label and subject of a chain key in messages. */
export function chainLabel(key: ChainKey, name: string): { label: string; subject: string } {
  switch (key) {
    case 'vocal': return { label: 'The vocal chain', subject: 'The vocal' };
    case 'instrumental': return { label: 'The instrumental chain', subject: 'The instrumental' };
    case 'master': return { label: 'The master chain', subject: 'The mix' };
    case 'harmonies': return { label: 'The harmony bus chain', subject: 'The harmonies' };
    default:
      return name === '' ? { label: 'A vocal track’s chain', subject: 'That vocal' } : { label: `The chain on ${name}`, subject: name };
  }
}

/** The processor's key source for a chain's sidechain source. */
export function keySource(key: ChainKey, source: SidechainSource | null): number {
  if (source === 'instrumental') return 1;
  if (source !== 'vocal') return -1;
  return key === 'harmonies' || harmonyOfKey(key) !== null || singerOfKey(key) !== null ? 2 : 0;
}

interface StageEntry {
  index: number;
  stage: ChainStage | null;
  name: string;
  failed: boolean;
}

export class MixProcessorHost {
  latency = 0;
  private closed = false;
  private readonly stages = new Map<ChainKey, StageEntry>();
  private voiceList: readonly HostVoice[] = [];
  private corrected = false;
  private readonly statuses = new Map<ChainKey, string>();
  private readonly clearTimers = new Map<ChainKey, ReturnType<typeof setTimeout>>();
  private readonly active = new Map<ChainKey, boolean>();

  private constructor(
    readonly node: AudioWorkletNode,
    private readonly context: BaseAudioContext,
    private readonly callbacks: MixHostCallbacks,
    private readonly factory: ChainStageFactory | null,
  ) {
    node.port.onmessage = (event: MessageEvent) => this.received(event.data);
    node.onprocessorerror = () => callbacks.failed();
  }

  static async create(context: BaseAudioContext, callbacks: MixHostCallbacks, factory: ChainStageFactory | null = null): Promise<MixProcessorHost> {
    await context.audioWorklet.addModule(mixWorkletUrl);
    const node = new AudioWorkletNode(context, 'vocal-mix', {
      numberOfInputs: LIVE_INPUTS,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
    });
    node.connect(context.destination);
    const host = new MixProcessorHost(node, context, callbacks, factory);
    for (const key of ['vocal', 'instrumental', 'master', 'harmonies']) host.entry(key);
    return host;
  }

  private post(message: unknown): void {
    if (!this.closed) this.node.port.postMessage(message);
  }

  private received(data: unknown): void {
    if (this.closed || typeof data !== 'object' || data === null) return;
    const message = data as Record<string, unknown>;
    if (typeof message.compressionDb === 'number') {
      this.callbacks.meters(message as unknown as MixMeters);
      return;
    }
    const key = this.keyOf(message.stage);
    switch (message.type) {
      case 'vst-delay':
        if (typeof message.frames === 'number') {
          this.latency = message.frames / this.context.sampleRate;
          this.callbacks.latency(this.latency);
        }
        return;
      case 'vst-error':
        if (key !== null && typeof message.message === 'string') this.setStatus(key, message.message);
        return;
      case 'vst-fallback': {
        const entry = key === null ? undefined : this.stages.get(key);
        if (key === null || entry === undefined || entry.failed) return;
        const { label, subject } = chainLabel(key, entry.name);
        if (message.active === true) {
          this.setStatus(key, `${label} is catching up. ${subject} continues without plugins for a moment.`);
        } else {
          const text = `${label} recovered. Playback was preserved during the interruption.`;
          this.setStatus(key, text);
          this.clearTimers.set(key, setTimeout(() => {
            if (this.statuses.get(key) === text) this.setStatus(key, null);
          }, RECOVERED_SHOWN_MS));
        }
        return;
      }
      default:
        return;
    }
  }

  private keyOf(stage: unknown): ChainKey | null {
    for (const [key, entry] of this.stages) if (entry.index === stage) return key;
    return null;
  }

  private setStatus(key: ChainKey, text: string | null): void {
    const timer = this.clearTimers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    this.clearTimers.delete(key);
    if (text === null) this.statuses.delete(key);
    else this.statuses.set(key, text);
    this.callbacks.status(this.statuses.size === 0 ? null : [...this.statuses.values()].join(' '));
  }

  /** The stage of a key, made on first use. */
  private entry(key: ChainKey): StageEntry {
    const existing = this.stages.get(key);
    if (existing !== undefined) return existing;
    let index = FIXED_STAGES[key];
    if (index === undefined) {
      const taken = new Set([...this.stages.values()].map((entry) => entry.index));
      index = -1;
      for (let candidate = FIRST_FREE_STAGE; candidate < STAGE_COUNT; candidate += 1) {
        if (!taken.has(candidate)) {
          index = candidate;
          break;
        }
      }
      if (index < 0) throw new Error(TOO_MANY_CHAINS);
    }
    const entry: StageEntry = { index, stage: null, name: '', failed: false };
    entry.stage = this.factory?.({
      key,
      index,
      context: this.context,
      post: (message) => this.post(message),
      report: (report) => this.callbacks.report(key, report),
    }) ?? null;
    this.stages.set(key, entry);
    if (index >= FIRST_FREE_STAGE) this.voices(this.voiceList);
    return entry;
  }

  private stageActive(key: ChainKey): boolean {
    return (this.active.get(key) ?? false) && (key !== 'vocal' || this.corrected);
  }

  async syncChain(key: ChainKey, chain: PluginChain | undefined, enabled: boolean, markers: readonly SongMarker[], name: string, source: SidechainSource | null): Promise<void> {
    const entry = this.entry(key);
    entry.name = name;
    this.active.set(key, enabled);
    this.post({ type: 'vst-active', stage: entry.index, active: this.stageActive(key) });
    this.post({ type: 'vst-key', stage: entry.index, source: keySource(key, source) });
    await entry.stage?.sync(chain, enabled, markers, name);
  }

  async reloadChain(key: ChainKey): Promise<void> {
    await this.stages.get(key)?.stage?.reload();
  }

  async editSlot(key: ChainKey, slot: string): Promise<void> {
    await this.entry(key).stage?.edit(slot);
  }

  async snapshotChain(key: ChainKey): Promise<Record<string, string> | null> {
    return (await this.stages.get(key)?.stage?.snapshot()) ?? null;
  }

  /** Closes the stages of harmony and singer keys no longer listed. */
  retainChains(keys: readonly ChainKey[]): void {
    const kept = new Set(keys);
    let dropped = false;
    for (const [key, entry] of [...this.stages]) {
      if (key in FIXED_STAGES || kept.has(key)) continue;
      entry.stage?.close();
      this.stages.delete(key);
      this.active.delete(key);
      if (this.statuses.has(key)) this.setStatus(key, null);
      dropped = true;
    }
    if (dropped) this.voices(this.voiceList);
  }

  voices(list: readonly HostVoice[]): void {
    this.voiceList = list;
    const stageOf = (voice: HostVoice) => {
      const entry = this.stages.get(voice.vocal ? `singer:${voice.id}` : `harmony:${voice.id}`);
      return entry === undefined ? -1 : entry.index;
    };
    this.post({
      type: 'voices',
      voices: list.map((voice) => ({ pan: voice.pan, gain: voice.gain, stage: stageOf(voice), vocal: voice.vocal, stereo: voice.stereo })),
    });
  }

  source(corrected: boolean): void {
    this.corrected = corrected;
    const vocal = this.stages.get('vocal');
    if (vocal !== undefined) this.post({ type: 'vst-active', stage: vocal.index, active: this.stageActive('vocal') });
    this.post({ type: 'vst-transport', running: true });
  }

  flush(): void {
    this.post({ type: 'vst-transport', running: false });
  }

  update(effects: MixEffects = DEFAULT_MIX_EFFECTS, ceiling = MAX_CEILING): void {
    this.post({ settings: effects, ceiling });
  }

  monitor(mix: AudibilityMix, hasBacking: boolean, voices: readonly AudibleVoice[]): void {
    const audible = mixAudibility(mix, hasBacking, voices);
    this.post({ audibleTracks: [audible.vocalBus, audible.backing], leadAudible: audible.lead });
  }

  noteGains(regions: readonly GainPreviewRegion[], lane = 0): void {
    this.post({ noteGains: regions, lane });
  }

  noteClock(clock: SongClock, lane = 0): void {
    this.post({ noteClock: clock, lane });
  }

  transport(clock: SongClock, sections = true): void {
    this.post({ type: 'vst-clock', clock, sections });
  }

  leadMute(spans: readonly LeadMuteSpan[]): void {
    this.post({ type: 'lead-mute', spans: spans.flatMap((span) => [span.start, span.end]) });
  }

  close(): void {
    this.closed = true;
    for (const timer of this.clearTimers.values()) clearTimeout(timer);
    this.clearTimers.clear();
    for (const entry of this.stages.values()) entry.stage?.close();
    this.stages.clear();
    this.node.port.onmessage = null;
    this.node.port.close();
    this.node.disconnect();
  }
}
