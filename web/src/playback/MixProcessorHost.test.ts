import { afterEach, describe, expect, it, vi } from 'vitest';
import { chain, slot, STATE } from '../testing/chains';
import { createChainStages, type ChainInfo, type StreamService } from './streaming/chainStages';
import type { OpenResult } from '../shell/records';
import type { MixMeters } from '../domain/mix';
import { MixProcessorHost, type ChainStageFactory } from './MixProcessorHost';

class FakeNode {
  static last: FakeNode;
  posted: Record<string, unknown>[] = [];
  closed = false;
  port = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    postMessage: (message: unknown) => {
      if (this.closed) throw new Error('posted after close');
      this.posted.push(message as Record<string, unknown>);
    },
    close: () => (this.closed = true),
  };
  onprocessorerror: (() => void) | null = null;
  constructor() {
    FakeNode.last = this;
  }
  connect() {}
  disconnect() {}
  receive(data: unknown) {
    this.port.onmessage?.({ data } as MessageEvent);
  }
  ofType(type: string) {
    return this.posted.filter((message) => message.type === type);
  }
}

const SECTIONS = { markers: [] };

async function started() {
  vi.stubGlobal('AudioWorkletNode', FakeNode);
  let nextId = 7;
  const service = {
    openVst3Stream: vi.fn(async (): Promise<OpenResult> => ({ id: nextId++, endpoint: 'ws://127.0.0.1:9/x', latency: 480, slots: { s1: 480 }, sidechain: {} })),
    updateVst3Graph: vi.fn(async () => ({ latency: 480, slots: { s1: 480 }, sidechain: {} })),
    closeVst3Stream: vi.fn(async () => null),
    editVst3Stream: vi.fn(async () => STATE),
    snapshotVst3Stream: vi.fn(async () => ({ s1: STATE })),
  } satisfies StreamService;
  const failures: ((text: string) => void)[] = [];
  const factory: ChainStageFactory = (node, sampleRate, callbacks) =>
    createChainStages({
      node,
      sampleRate,
      service,
      startBridge: (info, onFailure, stage) => {
        failures.push(onFailure);
        return { info, failed: false, close: () => node.port.postMessage({ type: 'vst-config', stage, id: 0 }) };
      },
      ...callbacks,
    });
  const statuses: (string | null)[] = [];
  const reports: [string, ChainInfo | null][] = [];
  const latencies: number[] = [];
  const meters: MixMeters[] = [];
  const context = { sampleRate: 44_100, destination: {}, audioWorklet: { addModule: vi.fn(async () => {}) } } as unknown as BaseAudioContext;
  const host = await MixProcessorHost.create(
    context,
    {
      meters: (value) => meters.push(value),
      failed: () => {},
      status: (text) => statuses.push(text),
      latency: (seconds) => latencies.push(seconds),
      report: (key, report) => reports.push([key, report]),
    },
    factory,
  );
  return { host, node: FakeNode.last, service, statuses, reports, latencies, meters, failures };
}

afterEach(() => vi.unstubAllGlobals());

describe('MixProcessorHost with its chain stages', () => {
  it('opens a chain at the context rate, reports it, and routes a harmony voice to its stage', async () => {
    const h = await started();
    h.host.voices([{ id: 'h1', pan: 0, gain: 1, vocal: false, stereo: false }]);
    await h.host.syncChain('harmony:h1', chain({ pre: [slot('s1', { state: STATE })] }), true, SECTIONS, 'Alto');
    expect(h.service.openVst3Stream).toHaveBeenCalledWith(44_100, expect.anything());
    expect(h.reports.at(-1)).toEqual(['harmony:h1', { latency: 480, slots: { s1: 480 }, sidechain: {}, sampleRate: 44_100 }]);
    // The new stage re-sent the routing with the stage it took.
    expect(h.node.ofType('voices').at(-1)).toEqual({ type: 'voices', voices: [{ pan: 0, gain: 1, stage: 4, vocal: false, stereo: false }] });

    h.host.retainChains(['vocal']);
    expect(h.node.ofType('voices').at(-1)).toMatchObject({ voices: [{ stage: -1 }] });
    expect(h.node.ofType('vst-config').at(-1)).toEqual({ type: 'vst-config', stage: 4, id: 0 });
  });

  it('hands chain notices to the stages, keeps latency and meters its own, and returns an edited state', async () => {
    const h = await started();
    await h.host.syncChain('harmony:h1', chain({ pre: [slot('s1')] }), true, SECTIONS, 'Alto');
    h.node.receive({ type: 'vst-fallback', stage: 4, active: true });
    expect(h.statuses.at(-1)).toBe('The chain on Alto is catching up. Alto continues without plugins for a moment.');
    h.node.receive({ type: 'vst-delay', frames: 44_100 / 2 });
    expect(h.latencies).toEqual([0.5]);
    const meters: MixMeters = { compressionDb: 1, spaceDb: 2, limitingDb: 0, spaceBands: [] };
    h.node.receive({ type: 'meters', meters });
    expect(h.meters).toEqual([meters]);
    await expect(h.host.editSlot('harmony:h1', 's1')).resolves.toBe(STATE);
    await expect(h.host.snapshotChain('harmony:h1')).resolves.toEqual({ s1: STATE });
    await expect(h.host.snapshotChain('master')).resolves.toBeNull();
  });

  it('closes its sessions before the port, and reports nothing afterwards', async () => {
    const h = await started();
    await h.host.syncChain('vocal', chain({ pre: [slot('s1')] }), true, SECTIONS, '');
    h.host.close();
    expect(h.node.ofType('vst-config').at(-1)).toEqual({ type: 'vst-config', stage: 0, id: 0 });
    h.failures[0]!('late');
    h.node.receive({ type: 'vst-error', stage: 0, message: 'late' });
    expect(h.statuses.filter((text) => text?.includes('late') === true)).toEqual([]);
  });
});
