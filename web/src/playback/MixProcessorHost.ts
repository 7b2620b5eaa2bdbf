// The page's side of the mix processor "vocal-mix": it creates the node with its 26 inputs,
// speaks the processor's messages, drives the live plug-in chain stages on the node, and turns
// what the processor reports (meters, latency, chain trouble) into callbacks for the playback engine.
import { harmonyChainKey, singerChainKey, type ChainKey, type ChainSections, type PluginChain } from '../domain/chain';
import { mixAudibility, type AudibilityMix, type AudibleVoice } from '../domain/harmony/model';
import { DEFAULT_MIX_EFFECTS, type MixEffects } from '../domain/session/mixEffects';
import type { ChainInfo, ChainStages } from './streaming/chainStages';
import { attachChainStages, type ChainStageCallbacks } from './streaming/mixHostChains';
import mixWorkletUrl from './mix/mix.worklet.ts?worker&url';
import { MAX_CEILING } from './mix/VocalEffects';
import {
  LIVE_INPUTS,
  messageType,
  type MixCommand,
  type MixMeters,
  type MixReport,
  type NoteGainLaneNumber,
  type NoteGainRegion,
  type SongClock,
} from '../domain/mix';
import type { LeadMuteSpan } from '../domain/song/leadOff';

export interface MixHostCallbacks {
  meters: (meters: MixMeters) => void;
  failed: () => void;
  status: (text: string | null) => void;
  latency: (seconds: number) => void;
  report: (key: ChainKey, report: ChainInfo | null) => void;
}

/** Makes the live chain stages of a node; the browser's is `attachChainStages`. */
export type ChainStageFactory = (node: AudioWorkletNode, sampleRate: number, callbacks: ChainStageCallbacks) => ChainStages;

/** The voice list as the engine gives it to the processor. */
interface HostVoice {
  id: string;
  pan: number;
  gain: number;
  vocal: boolean;
  stereo: boolean;
}

export class MixProcessorHost {
  latency = 0;
  private closed = false;
  private voiceList: readonly HostVoice[] = [];
  // The one manager of the plug-in stages: indices, live sessions and their status texts.
  private readonly chains: ChainStages;

  private constructor(
    readonly node: AudioWorkletNode,
    private readonly context: BaseAudioContext,
    private readonly callbacks: MixHostCallbacks,
    factory: ChainStageFactory,
  ) {
    this.chains = factory(node, context.sampleRate, {
      onStatus: (text) => {
        if (!this.closed) callbacks.status(text);
      },
      onChainInfo: (key, info) => {
        if (!this.closed) callbacks.report(key, info);
      },
      onStagesChanged: () => this.voices(this.voiceList),
    });
    node.port.onmessage = (event: MessageEvent) => this.received(event.data);
    node.onprocessorerror = () => callbacks.failed();
  }

  static async create(context: BaseAudioContext, callbacks: MixHostCallbacks, factory: ChainStageFactory = attachChainStages): Promise<MixProcessorHost> {
    await context.audioWorklet.addModule(mixWorkletUrl);
    const node = new AudioWorkletNode(context, 'vocal-mix', {
      numberOfInputs: LIVE_INPUTS,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
    });
    node.connect(context.destination);
    return new MixProcessorHost(node, context, callbacks, factory);
  }

  private post(message: MixCommand): void {
    if (!this.closed) this.node.port.postMessage(message);
  }

  private received(data: unknown): void {
    if (this.closed) return;
    const type = messageType(data);
    if (type === 'meters') {
      this.callbacks.meters((data as Extract<MixReport, { type: 'meters' }>).meters);
      return;
    }
    if (type === 'vst-delay') {
      const { frames } = data as Extract<MixReport, { type: 'vst-delay' }>;
      if (typeof frames === 'number') {
        this.latency = frames / this.context.sampleRate;
        this.callbacks.latency(this.latency);
      }
      return;
    }
    this.chains.handleProcessorMessage(data);
  }

  syncChain(key: ChainKey, chain: PluginChain | undefined, enabled: boolean, sections: ChainSections, name: string): Promise<void> {
    return this.chains.syncChain(key, chain, enabled, sections, name);
  }

  reloadChain(key: ChainKey): Promise<void> {
    return this.chains.reloadChain(key);
  }

  /** The state the slot's plug-in window was closed with. */
  editSlot(key: ChainKey, slot: string): Promise<string> {
    return this.chains.editSlot(key, slot);
  }

  async snapshotChain(key: ChainKey): Promise<Record<string, string> | null> {
    return (await this.chains.snapshotChain(key)) ?? null;
  }

  /** Closes the stages of harmony and singer keys no longer listed. */
  retainChains(keys: readonly ChainKey[]): void {
    this.chains.retainChains(keys);
  }

  voices(list: readonly HostVoice[]): void {
    this.voiceList = list;
    const stageOf = (voice: HostVoice) => this.chains.stageOf(voice.vocal ? singerChainKey(voice.id) : harmonyChainKey(voice.id));
    this.post({
      type: 'voices',
      voices: list.map((voice) => ({ pan: voice.pan, gain: voice.gain, stage: stageOf(voice), vocal: voice.vocal, stereo: voice.stereo })),
    });
  }

  source(corrected: boolean): void {
    if (this.closed) return;
    this.chains.source(corrected);
    this.post({ type: 'vst-transport', running: true });
  }

  flush(): void {
    this.post({ type: 'vst-transport', running: false });
  }

  update(effects: MixEffects = DEFAULT_MIX_EFFECTS, ceiling = MAX_CEILING): void {
    this.post({ type: 'effects', settings: effects, ceiling });
  }

  monitor(mix: AudibilityMix, hasBacking: boolean, voices: readonly AudibleVoice[]): void {
    const audible = mixAudibility(mix, hasBacking, voices);
    this.post({ type: 'audibility', vocalBus: audible.vocalBus, backing: audible.backing, lead: audible.lead });
  }

  noteGains(regions: readonly NoteGainRegion[], lane: NoteGainLaneNumber = 0): void {
    this.post({ type: 'note-gains', regions, lane });
  }

  noteClock(clock: SongClock, lane: NoteGainLaneNumber = 0): void {
    this.post({ type: 'note-clock', clock, lane });
  }

  transport(clock: SongClock, sections = true): void {
    this.post({ type: 'vst-clock', clock, sections });
  }

  leadMute(spans: readonly LeadMuteSpan[]): void {
    this.post({ type: 'lead-mute', spans: spans.flatMap((span) => [span.start, span.end]) });
  }

  close(): void {
    if (this.closed) return;
    this.chains.close();
    this.closed = true;
    this.node.port.onmessage = null;
    this.node.port.close();
    this.node.disconnect();
  }
}
