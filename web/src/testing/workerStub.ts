// A stand-in for the page's one-job workers: it records what was posted and how (moved buffers),
// and answers with the given function of the message, as the real worker would.
import { vi } from 'vitest';

export interface PostedJob {
  message: unknown;
  moved: readonly unknown[];
}

export function stubWorkers(answer: (message: unknown) => unknown): PostedJob[] {
  const posted: PostedJob[] = [];
  class StubWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: { message: string }) => void) | null = null;
    postMessage(message: unknown, moved: readonly unknown[] = []) {
      posted.push({ message, moved });
      const data = answer(message);
      queueMicrotask(() => this.onmessage?.({ data }));
    }
    terminate() {}
  }
  vi.stubGlobal('Worker', StubWorker);
  return posted;
}
