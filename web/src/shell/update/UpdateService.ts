// Finds, downloads and installs a newer release through the shell's update facility. One service
// lives as long as the page; `busy` keeps checks and installations apart, and once a release is
// downloaded no further check runs until the program restarts.
import type { UpdateState } from '../../domain/frame';
import type { DownloadEvent } from '../bridgeContract';

const CHECK_TIMEOUT_MS = 15_000;
const DOWNLOAD_TIMEOUT_MS = 1_800_000;
export const CHECK_PERIOD_MS = 21_600_000;

/** A release the facility found: its version and what can be done with it. */
export interface FoundRelease {
  version: string;
  download(onEvent: (event: DownloadEvent) => void, options: { timeout: number }): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdateOperations {
  check(options: { timeout: number }): Promise<FoundRelease | null>;
  approveExit(): Promise<unknown>;
  cancelExit(): Promise<unknown>;
  restart(): Promise<unknown>;
}

/** A failure's text: an error's message, or the value itself as text. */
function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'object' && failure !== null && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || total === 0) return null;
  return Math.min(100, Math.floor((received / total) * 100));
}

export class UpdateService {
  private update: FoundRelease | null = null;
  private busy = false;

  constructor(
    private readonly service: UpdateOperations,
    private readonly publish: (state: UpdateState) => void,
  ) {}

  async check(manual = false): Promise<void> {
    if (this.busy || this.update !== null) return;
    this.busy = true;
    this.publish({ kind: 'checking' });
    let release: FoundRelease | null = null;
    try {
      release = await this.service.check({ timeout: CHECK_TIMEOUT_MS });
      if (release === null) {
        this.publish(manual ? { kind: 'current' } : { kind: 'idle' });
        return;
      }
      const { version } = release;
      let received = 0;
      let total: number | null = null;
      this.publish({ kind: 'downloading', version, percent: null });
      await release.download(
        (event) => {
          if (event.event === 'Started') total = event.data.contentLength ?? null;
          else if (event.event === 'Progress') received += event.data.chunkLength;
          this.publish({ kind: 'downloading', version, percent: downloadPercent(received, total) });
        },
        { timeout: DOWNLOAD_TIMEOUT_MS },
      );
      this.update = release;
      this.publish({ kind: 'ready', version, installError: null });
    } catch (failure) {
      if (release !== null) await release.close().catch(() => {});
      this.publish(manual ? { kind: 'error', message: failureText(failure) } : { kind: 'idle' });
    } finally {
      this.busy = false;
    }
  }

  async install(): Promise<void> {
    const release = this.update;
    if (release === null || this.busy) return;
    this.busy = true;
    const { version } = release;
    this.publish({ kind: 'installing', version });
    try {
      try {
        await this.service.approveExit();
        await release.install();
      } catch (failure) {
        await this.service.cancelExit().catch(() => {});
        this.publish({ kind: 'ready', version, installError: failureText(failure) });
        return;
      }
      this.publish({ kind: 'installed', version });
      try {
        await this.service.restart();
      } catch {
        // The state stays "installed": its notice asks the user to quit and reopen.
        await this.service.cancelExit().catch(() => {});
      }
    } finally {
      this.busy = false;
    }
  }
}
