// The connected RVC voice, as a small store the page's hook subscribes to: checked once at start
// (inside the desktop shell only), changed afterwards only by connecting a folder.
import type { RvcStatus } from './records';

export interface RvcModelState {
  model: RvcStatus | null;
  error: string | null;
  loading: boolean;
}

interface RvcModelServices {
  /** Whether the page runs inside the desktop shell (window or serve mode). */
  desktop: boolean;
  rvcStatus: () => Promise<RvcStatus | null>;
  configureRvc: (path: string) => Promise<RvcStatus>;
  /** The folder chooser; null when cancelled or when there is none. */
  pickRvcFolder: () => Promise<string | null>;
  /** The message of a rejection, normalised for the operation. */
  messageOf: (failure: unknown, operation: string) => string;
}

export class RvcModel {
  private state: RvcModelState;
  private readonly listeners = new Set<() => void>();
  private disposed = false;

  constructor(private readonly services: RvcModelServices) {
    this.state = { model: null, error: null, loading: services.desktop };
  }

  getState = (): RvcModelState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Checks the stored connection once. */
  async start(): Promise<void> {
    this.disposed = false;
    if (!this.services.desktop) return;
    try {
      const model = await this.services.rvcStatus();
      this.set({ model });
    } catch (failure) {
      this.set({ error: this.services.messageOf(failure, 'rvc_status') });
    } finally {
      this.set({ loading: false });
    }
  }

  /** Connects a folder: the typed `path`, else the one the chooser returns. */
  connect = async (path?: string): Promise<void> => {
    const folder = path ?? (await this.services.pickRvcFolder());
    if (typeof folder !== 'string' || folder === '') return;
    this.set({ loading: true });
    try {
      const model = await this.services.configureRvc(folder);
      this.set({ model, error: null });
    } catch (failure) {
      this.set({ error: this.services.messageOf(failure, 'configure_rvc') });
    } finally {
      this.set({ loading: false });
    }
  };

  /** Results arriving afterwards are dropped. */
  dispose(): void {
    this.disposed = true;
  }

  private set(change: Partial<RvcModelState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
