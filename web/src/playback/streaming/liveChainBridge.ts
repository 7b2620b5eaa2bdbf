// One running live chain session wired to its mix stage: a streaming worker talks to the
// session's endpoint, and a message channel carries the stage's blocks between that worker and
// the mix processor. A failure switches the stage to its dry fallback and says why, once.
import type { MixCommand } from '../../domain/mix';
import type { OpenResult } from '../../shell/records';

/** The mix processor's side: its worklet node's port. */
export interface MixNodePort {
  postMessage(message: MixCommand, transfer?: Transferable[]): void;
}

export interface BridgeWorker {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface BridgeDeps {
  createWorker(): BridgeWorker;
  createChannel(): { port1: MessagePort; port2: MessagePort };
  closeStream(id: number): Promise<unknown>;
}

export interface LiveChainBridge {
  info: OpenResult;
  readonly failed: boolean;
  close(): void;
}

const WORKER_STOPPED = 'The audio worker stopped.';

export function bridgeFailureText(subject: string, fallback: string, reason: string): string {
  return (
    `${subject} stopped processing. ${fallback} continues without plugins, in sync. ` +
    `Change the chain or press Reload chain to reconnect. ${reason}`
  );
}

export function startLiveChainBridge(
  node: { port: MixNodePort },
  info: OpenResult,
  onFailure: (text: string) => void,
  deps: BridgeDeps,
  stage = 0,
  subject = 'The vocal chain',
  fallback = 'The vocal',
): LiveChainBridge {
  const worker = deps.createWorker();
  const channel = deps.createChannel();
  let closed = false;
  let failed = false;

  const fail = (reason: string) => {
    if (closed || failed) return;
    failed = true;
    node.port.postMessage({ type: 'vst-failed', id: info.id });
    onFailure(bridgeFailureText(subject, fallback, reason));
  };
  worker.onerror = () => fail(WORKER_STOPPED);
  worker.onmessage = (event: MessageEvent) => {
    const data: unknown = event.data;
    if (typeof data === 'object' && data !== null && typeof (data as { error?: unknown }).error === 'string') {
      fail((data as { error: string }).error);
    }
  };
  worker.postMessage({ port: channel.port1, id: info.id, endpoint: info.endpoint }, [channel.port1]);
  node.port.postMessage({ type: 'vst-config', stage, id: info.id, latency: info.latency, port: channel.port2 }, [channel.port2]);

  return {
    info,
    get failed() {
      return failed;
    },
    close() {
      if (closed) return;
      closed = true;
      worker.terminate();
      node.port.postMessage({ type: 'vst-config', stage, id: 0 });
      deps.closeStream(info.id).catch(() => {});
    },
  };
}
