// The connected RVC voice: checked once at start (inside the desktop shell only), changed
// afterwards only by connecting a folder; each change is told to the one that made it.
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
  /** Told of each change of the state while the model is not disposed. */
  changed: (state: RvcModelState) => void;
}

export class RvcModel {
  private state: RvcModelState;
  private disposed = false;

  constructor(private readonly services: RvcModelServices) {
    this.state = { model: null, error: null, loading: services.desktop };
  }

  getState = (): RvcModelState => this.state;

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
    this.services.changed(this.state);
  }
}
