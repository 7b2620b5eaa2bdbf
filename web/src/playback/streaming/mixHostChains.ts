// The adapter between the mix host and its live chain stages: the browser's worker, channel and
// desktop commands, and the processor messages the stages answer. The mix host creates it once
// its "vocal-mix" node exists and hands every message of the node's port to `handleProcessorMessage`.
import { DesktopService } from '../../shell';
import { createChainStages, type ChainStages, type ChainStagesOptions, type StreamService } from './chainStages';
import { startLiveChainBridge, type BridgeDeps } from './liveChainBridge';
import { heldSessions } from './pageHideCloses';

const HELD = heldSessions(typeof globalThis.addEventListener === 'function' ? globalThis : undefined, (id) => {
  DesktopService.closeVst3Stream(id, { keepalive: true }).catch(() => {});
});

const closeStream = (id: number) => {
  HELD.release(id);
  return DesktopService.closeVst3Stream(id);
};

/** The session commands, with every session this page opens held until it is closed. */
const PAGE_STREAMS: StreamService = {
  ...DesktopService,
  openVst3Stream: async (sampleRate, chain) => {
    const info = await DesktopService.openVst3Stream(sampleRate, chain);
    HELD.hold(info.id);
    return info;
  },
  closeVst3Stream: closeStream,
};

const BROWSER_BRIDGE: BridgeDeps = {
  createWorker: () => new Worker(new URL('./vst3.worker.ts', import.meta.url), { type: 'module', name: 'vst3' }),
  createChannel: () => new MessageChannel(),
  closeStream,
};

export type ChainStageCallbacks = Pick<ChainStagesOptions, 'onStatus' | 'onChainInfo' | 'onStagesChanged'>;

export function attachChainStages(node: AudioWorkletNode, sampleRate: number, callbacks: ChainStageCallbacks): ChainStages {
  return createChainStages({
    node,
    sampleRate,
    service: PAGE_STREAMS,
    startBridge: (info, onFailure, stage, labels) =>
      startLiveChainBridge(node, info, onFailure, BROWSER_BRIDGE, stage, labels.subject, labels.fallback),
    ...callbacks,
  });
}
