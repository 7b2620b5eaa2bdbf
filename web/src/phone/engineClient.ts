// The page's side of the engine worker: each request gets the next id and waits for the answer
// with that id. A crashed worker fails everything still waiting; so does closing the editor.
import type { EngineAnswer } from '../workers/engineCalls';

export const ENGINE_NOT_READY = 'Audio engine is not ready.';
export const ENGINE_STOPPED = 'Audio processing stopped. Save your session, then reload to try again.';
export const EDITOR_CLOSED = 'Editor closed.';

/** What the client needs of a worker; a test hands in a stand-in. */
export interface EngineWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: 'message' | 'error' | 'messageerror', listener: (event: Event) => void): void;
  terminate(): void;
}

export type EngineMessage =
  | { op: 'load'; wav: Uint8Array }
  | { op: 'render'; settings: unknown }
  | { op: 'preview'; noteId: string; settings: unknown };

/** The engine's reply fields: `audio` is the recording's metadata after a load, the WAV's bytes after a render or preview. */
export type EngineReply = Record<string, unknown>;

export interface EngineClient {
  request(message: EngineMessage): Promise<EngineReply>;
  /** Fails every waiting request with "Editor closed." and ends the worker. */
  close(): void;
}

interface Waiting {
  resolve(reply: EngineReply): void;
  reject(error: Error): void;
}

export function createEngineClient(worker: EngineWorker | null): EngineClient {
  let current = worker;
  let nextId = 0;
  const waiting = new Map<number, Waiting>();

  const failAll = (message: string) => {
    const all = Array.from(waiting.values());
    waiting.clear();
    for (const entry of all) entry.reject(new Error(message));
  };
  const stop = (message: string) => {
    const ending = current;
    current = null;
    ending?.terminate();
    failAll(message);
  };

  if (current !== null) {
    current.addEventListener('message', (event) => {
      const answer = (event as MessageEvent<EngineAnswer>).data;
      const entry = waiting.get(answer.id);
      if (entry === undefined) return;
      waiting.delete(answer.id);
      if ('error' in answer && typeof answer.error === 'string') entry.reject(new Error(answer.error));
      else {
        const { id: _id, ...reply } = answer;
        entry.resolve(reply as EngineReply);
      }
    });
    current.addEventListener('error', () => stop(ENGINE_STOPPED));
    current.addEventListener('messageerror', () => stop(ENGINE_STOPPED));
  }

  return {
    request(message) {
      if (current === null) return Promise.reject(new Error(ENGINE_NOT_READY));
      nextId += 1;
      const id = nextId;
      const target = current;
      return new Promise<EngineReply>((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        // The WAV is the caller's to keep (it is saved with the session), so it is copied, not moved.
        target.postMessage({ id, ...message }, []);
      });
    },
    close: () => stop(EDITOR_CLOSED),
  };
}

/** The engine worker, started from its own script's address (never a blob: or data: one). */
export function startEngineWorker(): EngineWorker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('../workers/engine.worker.ts', import.meta.url), { type: 'module', name: 'engine' });
  } catch {
    return null;
  }
}
