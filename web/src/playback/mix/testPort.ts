// A message port stand-in for driving the mix in Node: it keeps what was posted and lets a test
// deliver messages the way a stage's streaming worker would.
import type { MixPort } from './VocalMix';

export class FakePort implements MixPort {
  readonly sent: unknown[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  closed = false;
  started = false;

  postMessage(message: unknown): void {
    this.sent.push(message);
  }

  start(): void {
    this.started = true;
  }

  close(): void {
    this.closed = true;
  }

  deliver(data: unknown): void {
    this.onmessage?.({ data });
  }

  /** Messages posted with this `type`. */
  ofType(type: string): Record<string, unknown>[] {
    return this.sent.filter((m): m is Record<string, unknown> => typeof m === 'object' && m !== null && (m as { type?: unknown }).type === type);
  }
}
