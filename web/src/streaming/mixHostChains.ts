// The adapter between the mix host and its live chain stages: the browser's worker, channel and
// desktop commands, and the processor messages the stages answer. The mix host creates it once
// its "vocal-mix" node exists and hands every message of the node's port to `handleProcessorMessage`.
import { DesktopService } from '../shell';
import { createChainStages, type ChainStages, type ChainStagesOptions } from './chainStages';
import { startLiveChainBridge, type BridgeDeps } from './liveChainBridge';

export const BROWSER_BRIDGE: BridgeDeps = {
  createWorker: () => new Worker(new URL('../workers/vst3.worker.ts', import.meta.url), { type: 'module', name: 'vst3' }),
  createChannel: () => new MessageChannel(),
  closeStream: (id) => DesktopService.closeVst3Stream(id),
};

export type ChainStageCallbacks = Pick<ChainStagesOptions, 'onStatus' | 'onChainInfo' | 'onStagesChanged'>;

export function attachChainStages(node: AudioWorkletNode, sampleRate: number, callbacks: ChainStageCallbacks): ChainStages {
  return createChainStages({
    node,
    sampleRate,
    service: DesktopService,
    startBridge: (info, onFailure, stage, labels) =>
      startLiveChainBridge(node, info, onFailure, BROWSER_BRIDGE, stage, labels.subject, labels.fallback),
    ...callbacks,
  });
}
