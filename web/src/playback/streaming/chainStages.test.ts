import { describe, expect, it, vi } from 'vitest';
import { chain, lane, slot, STATE } from '../../testing/chains';
import { until } from '../../testing/until';
import type { PluginChain } from '../../domain/chain';
import type { OpenResult } from '../../shell/records';
import { TOO_MANY_CHAINS, createChainStages, keySourceCode, type StreamService } from './chainStages';
import { bridgeFailureText, startLiveChainBridge, type BridgeWorker } from './liveChainBridge';

const SECTIONS = { markers: [] };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function host() {
  let nextId = 1;
  const posted: Record<string, unknown>[] = [];
  const statuses: (string | null)[] = [];
  const infos: [string, unknown][] = [];
  const bridges: { id: number; stage: number; failed: boolean; closed: boolean; fail: (text: string) => void }[] = [];
  const timers: (() => void)[] = [];
  let stagesChanged = 0;
  const service = {
    openVst3Stream: vi.fn(async (_rate: number, _chain: unknown): Promise<OpenResult> => ({
      id: nextId++, endpoint: 'ws://127.0.0.1:9/x', latency: 480, slots: { s1: 480 }, sidechain: {},
    })),
    updateVst3Graph: vi.fn(async () => ({ latency: 96, slots: { s1: 0, s2: 96 }, sidechain: {} })),
    closeVst3Stream: vi.fn(async () => null),
    editVst3Stream: vi.fn(async () => STATE),
    snapshotVst3Stream: vi.fn(async () => ({ s1: STATE })),
  } satisfies StreamService;
  const stages = createChainStages({
    node: { port: { postMessage: (message) => posted.push(message as Record<string, unknown>) } },
    sampleRate: 44_100,
    service,
    startBridge: (info, onFailure, stage) => {
      const bridge = {
        id: info.id,
        stage,
        failed: false,
        closed: false,
        fail: (text: string) => {
          bridge.failed = true;
          onFailure(text);
        },
      };
      bridges.push(bridge);
      return { info, get failed() { return bridge.failed; }, close: () => { bridge.closed = true; } };
    },
    onStatus: (text) => statuses.push(text),
    onChainInfo: (key, info) => infos.push([key, info]),
    onStagesChanged: () => (stagesChanged += 1),
    setTimer: (run) => timers.push(run),
    clearTimer: () => {},
  });
  const ofType = (type: string) => posted.filter((message) => message.type === type);
  return { stages, service, posted, statuses, infos, bridges, timers, ofType, changed: () => stagesChanged };
}

const ONE = chain({ pre: [slot('s1', { state: STATE })] });

describe('chain stage reconciliation', () => {
  it('opens with every stored state, then replaces the graph sending states only for new slots', async () => {
    const h = host();
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    expect(h.service.openVst3Stream).toHaveBeenCalledTimes(1);
    expect(h.service.openVst3Stream.mock.calls[0]![1]).toMatchObject({ pre: [{ id: 's1', state: STATE }] });
    expect(h.infos.at(-1)).toEqual(['vocal', { latency: 480, slots: { s1: 480 }, sidechain: {}, sampleRate: 44_100 }]);

    const two: PluginChain = { ...ONE, pre: [...ONE.pre, slot('s2', { state: STATE })] };
    await h.stages.syncChain('vocal', two, true, SECTIONS);
    expect(h.service.openVst3Stream).toHaveBeenCalledTimes(1);
    const spec = h.service.updateVst3Graph.mock.calls[0]! as unknown as [number, { pre: { id: string; state: string | null }[] }];
    expect(spec[0]).toBe(1);
    expect(spec[1].pre.map((entry) => [entry.id, entry.state])).toEqual([['s1', null], ['s2', STATE]]);

    // Only a state changed: nothing goes to the back end.
    await h.stages.syncChain('vocal', { ...two, pre: two.pre.map((entry) => ({ ...entry, state: undefined })) }, true, SECTIONS);
    expect(h.service.updateVst3Graph).toHaveBeenCalledTimes(1);
    expect(h.service.openVst3Stream).toHaveBeenCalledTimes(1);
  });

  it('closes the session when the last plug-in goes, and keeps it while bypassed', async () => {
    const h = host();
    await h.stages.syncChain('master', ONE, false, SECTIONS);
    expect(h.ofType('vst-active').at(-1)).toEqual({ type: 'vst-active', stage: 2, active: false });
    expect(h.bridges[0]!.closed).toBe(false);
    await h.stages.syncChain('master', chain(), true, SECTIONS);
    expect(h.bridges[0]!.closed).toBe(true);
    expect(h.infos.at(-1)).toEqual(['master', null]);
  });

  it('runs one pass ahead: changes during an open join one later run that reads the latest chain', async () => {
    const h = host();
    const open = deferred<OpenResult>();
    h.service.openVst3Stream.mockImplementationOnce(() => open.promise);
    const first = h.stages.syncChain('vocal', ONE, true, SECTIONS);
    await until(() => expect(h.service.openVst3Stream).toHaveBeenCalled());
    const withLane = (name: string) => ({ ...ONE, lanes: [lane('l1', { name })] });
    const second = h.stages.syncChain('vocal', withLane('a'), true, SECTIONS);
    const third = h.stages.syncChain('vocal', withLane('b'), true, SECTIONS);
    expect(third).toBe(second);
    open.resolve({ id: 5, endpoint: 'e', latency: 0, slots: {}, sidechain: {} });
    await Promise.all([first, second, third]);
    // The running open's run applies the latest chain in its next pass; the joined run finds it current.
    expect(h.service.updateVst3Graph).toHaveBeenCalledTimes(1);
  });

  it('closes a session whose open returns after the host closed', async () => {
    const h = host();
    const open = deferred<OpenResult>();
    h.service.openVst3Stream.mockImplementationOnce(() => open.promise);
    const run = h.stages.syncChain('vocal', ONE, true, SECTIONS);
    await until(() => expect(h.service.openVst3Stream).toHaveBeenCalled());
    h.stages.close();
    open.resolve({ id: 9, endpoint: 'e', latency: 0, slots: {}, sidechain: {} });
    await run;
    expect(h.service.closeVst3Stream).toHaveBeenCalledWith(9);
    expect(h.bridges).toEqual([]);
  });

  it('passes a rejected open on and tries again at the next sync', async () => {
    const h = host();
    const error = { code: 'io', operation: 'vst3_stream', message: 'The helper failed.' };
    h.service.openVst3Stream.mockRejectedValueOnce(error);
    await expect(h.stages.syncChain('vocal', ONE, true, SECTIONS)).rejects.toBe(error);
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    expect(h.service.openVst3Stream).toHaveBeenCalledTimes(2);
  });

  it('keeps a failed bridge with its notice until a sync reopens, then clears the notice', async () => {
    const h = host();
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    h.bridges[0]!.fail('The vocal chain stopped processing.');
    expect(h.statuses.at(-1)).toBe('The vocal chain stopped processing.');
    expect(h.bridges[0]!.closed).toBe(false);
    expect(h.stages.snapshotChain('vocal')).toBeNull();
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    expect(h.bridges[0]!.closed).toBe(true);
    expect(h.service.openVst3Stream).toHaveBeenCalledTimes(2);
    expect(h.statuses.at(-1)).toBeNull();
  });

  it('reloads by closing the session and opening one for the same chain', async () => {
    const h = host();
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    await h.stages.reloadChain('vocal');
    expect(h.bridges.map((bridge) => [bridge.id, bridge.closed])).toEqual([[1, true], [2, false]]);
  });
});

describe('chain stage indices, activity and keys', () => {
  it('gives fixed keys their stages and track keys the lowest free one, up to 23', async () => {
    const h = host();
    await h.stages.syncChain('harmonies', chain(), true, SECTIONS);
    for (let n = 0; n < 23; n += 1) await h.stages.syncChain(`singer:${n}`, chain(), true, SECTIONS);
    expect([h.stages.stageOf('harmonies'), h.stages.stageOf('singer:0'), h.stages.stageOf('singer:22')]).toEqual([3, 4, 26]);
    await expect(h.stages.syncChain('harmony:x', chain(), true, SECTIONS)).rejects.toThrow(TOO_MANY_CHAINS);
    h.stages.retainChains(['singer:0', 'singer:2']);
    expect(h.stages.stageOf('singer:1')).toBe(-1);
    await h.stages.syncChain('harmony:x', chain(), true, SECTIONS);
    expect(h.stages.stageOf('harmony:x')).toBe(5);
    expect(h.stages.stageOf('harmonies')).toBe(3);
  });

  it('makes the vocal stage active only while the corrected lead plays', async () => {
    const h = host();
    await h.stages.syncChain('vocal', chain(), true, SECTIONS);
    expect(h.ofType('vst-active').at(-1)).toMatchObject({ stage: 0, active: false });
    h.stages.source(true);
    expect(h.ofType('vst-active').at(-1)).toMatchObject({ stage: 0, active: true });
  });

  it.each([
    ['no sidechain slot', 'vocal', chain({ pre: [slot('a')] }), -1],
    ['the vocal chain', 'vocal', chain({ pre: [slot('a', { sidechain: true })] }), 1],
    ['a harmony track by default', 'harmony:h', chain({ pre: [slot('a', { sidechain: true })] }), 2],
    ['the master on the vocal', 'master', chain({ pre: [slot('a', { sidechain: true })] }), 0],
    ['the instrumental', 'instrumental', chain({ pre: [slot('a', { sidechain: true })] }), 0],
    ['a singer on the instrumental', 'singer:s', chain({ pre: [slot('a', { sidechain: true })], sidechainSource: 'instrumental' }), 1],
  ])('key source for %s', (_name, key, value, code) => {
    expect(keySourceCode(value, key)).toBe(code);
  });
});

describe('chain stage status and windows', () => {
  it('reports catching up and recovery, clearing the recovery after a while', async () => {
    const h = host();
    await h.stages.syncChain('harmony:h', ONE, true, SECTIONS, 'Alto');
    const index = h.stages.stageOf('harmony:h');
    h.stages.handleProcessorMessage({ type: 'vst-fallback', stage: index, active: true });
    expect(h.statuses.at(-1)).toBe('The chain on Alto is catching up. Alto continues without plugins for a moment.');
    h.stages.handleProcessorMessage({ type: 'vst-fallback', stage: index, active: false });
    expect(h.statuses.at(-1)).toBe('The chain on Alto recovered. Playback was preserved during the interruption.');
    h.timers.at(-1)!();
    expect(h.statuses.at(-1)).toBeNull();
    h.stages.handleProcessorMessage({ type: 'vst-error', message: 'A plugin chain returned invalid audio.' });
    expect(h.statuses.at(-1)).toBeNull();
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    h.stages.handleProcessorMessage({ type: 'vst-error', message: 'A plugin chain returned invalid audio.' });
    expect(h.statuses.at(-1)).toBe('A plugin chain returned invalid audio.');
  });

  it('opens a window on the session a pending reopen brings, and refuses one with no session', async () => {
    const h = host();
    await expect(h.stages.editSlot('vocal', 's1')).rejects.toThrow('The vocal chain is still loading.');
    void h.stages.syncChain('vocal', ONE, true, SECTIONS);
    expect(await h.stages.editSlot('vocal', 's1')).toBe(STATE);
    expect(h.service.editVst3Stream).toHaveBeenCalledWith(1, 's1');
  });

  it('refuses a window result when the session changed meanwhile', async () => {
    const h = host();
    await h.stages.syncChain('vocal', ONE, true, SECTIONS);
    const window = deferred<string>();
    h.service.editVst3Stream.mockImplementationOnce(() => window.promise);
    const edit = h.stages.editSlot('vocal', 's1');
    await until(() => expect(h.service.editVst3Stream).toHaveBeenCalled());
    await h.stages.reloadChain('vocal');
    window.resolve(STATE);
    await expect(edit).rejects.toThrow('The vocal chain changed while the plugin window was open.');
  });
});

describe('LiveChainBridge', () => {
  function bridge() {
    const posted: unknown[] = [];
    const worker: BridgeWorker & { sent: unknown[]; terminated: boolean } = {
      sent: [],
      terminated: false,
      postMessage(message) {
        this.sent.push(message);
      },
      terminate() {
        this.terminated = true;
      },
      onerror: null,
      onmessage: null,
    };
    const failures: string[] = [];
    const closeStream = vi.fn(async () => null);
    const channel = { port1: { name: 'one' } as unknown as MessagePort, port2: { name: 'two' } as unknown as MessagePort };
    const info: OpenResult = { id: 3, endpoint: 'ws://127.0.0.1:1/abc', latency: 480, slots: {}, sidechain: {} };
    const live = startLiveChainBridge(
      { port: { postMessage: (message) => posted.push(message) } },
      info,
      (text) => failures.push(text),
      { createWorker: () => worker, createChannel: () => channel, closeStream },
      0,
    );
    return { live, worker, posted, failures, closeStream, channel };
  }

  it('hands the worker its port and the processor the other, with the session latency', () => {
    const { worker, posted, channel } = bridge();
    expect(worker.sent).toEqual([{ port: channel.port1, id: 3, endpoint: 'ws://127.0.0.1:1/abc' }]);
    expect(posted).toEqual([{ type: 'vst-config', stage: 0, id: 3, latency: 480, port: channel.port2 }]);
  });

  it('fails once with the full notice, switching the stage to its dry fallback', () => {
    const { live, worker, posted, failures } = bridge();
    worker.onmessage!({ data: { error: 'Expired audio capability.' } } as MessageEvent);
    worker.onerror!({} as ErrorEvent);
    expect(live.failed).toBe(true);
    expect(failures).toEqual([bridgeFailureText('The vocal chain', 'The vocal', 'Expired audio capability.')]);
    expect(failures[0]).toBe(
      'The vocal chain stopped processing. The vocal continues without plugins, in sync. Change the chain or press Reload chain to reconnect. Expired audio capability.',
    );
    expect(posted.at(-1)).toEqual({ type: 'vst-failed', id: 3 });
  });

  it('closes by stopping the worker, detaching the stage and closing the session, once', () => {
    const { live, worker, posted, closeStream, failures } = bridge();
    live.close();
    live.close();
    worker.onerror!({} as ErrorEvent);
    expect(worker.terminated).toBe(true);
    expect(posted.at(-1)).toEqual({ type: 'vst-config', stage: 0, id: 0 });
    expect(closeStream).toHaveBeenCalledTimes(1);
    expect(failures).toEqual([]);
  });
});
