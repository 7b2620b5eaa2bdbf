// Runs voice conversions one at a time. The caller states which jobs it wants (by key, in order of
// preference); the runner starts the first wanted job without a result, aborts a running job whose
// key is no longer wanted, and keeps each finished job's result while its key stays wanted.

export type RvcJobResult<T> = { value: T } | { error: string };

type RvcRun<E, T> = (entry: E, signal: AbortSignal) => Promise<T>;

interface ActiveJob {
  key: string;
  controller: AbortController;
}

export class RvcJobRunner<E, T> {
  readonly results = new Map<string, RvcJobResult<T>>();
  private wanted = new Map<string, E>();
  private active: ActiveJob | null = null;
  private stopped = false;

  constructor(
    private readonly run: RvcRun<E, T>,
    private readonly onChange: () => void,
  ) {}

  /** Replaces the wanted jobs: results of other keys go, an unwanted running job is aborted. */
  reconcile(wanted: Map<string, E>): void {
    this.wanted = wanted;
    for (const key of [...this.results.keys()]) {
      if (!wanted.has(key)) this.results.delete(key);
    }
    if (this.active !== null && !wanted.has(this.active.key)) {
      this.active.controller.abort();
      this.active = null;
    }
    this.pump();
  }

  /** Starts the first wanted job without a result, unless one runs already. */
  pump(): void {
    if (this.stopped || this.active !== null) return;
    const next = [...this.wanted.entries()].find(([key]) => !this.results.has(key));
    if (next === undefined) return;
    const [key, entry] = next;
    const job: ActiveJob = { key, controller: new AbortController() };
    this.active = job;
    queueMicrotask(() => {
      const started = job.controller.signal.aborted
        ? Promise.reject(new Error('Cancelled'))
        : this.run(entry, job.controller.signal);
      started.then(
        (value) => this.finish(job, { value }),
        (failure: unknown) =>
          this.finish(job, { error: failure instanceof Error ? failure.message : 'RVC could not finish.' }),
      );
    });
  }

  /** A job's end: kept only while it is still the active, unaborted job. */
  finish(job: ActiveJob, result: RvcJobResult<T>): void {
    if (this.stopped || this.active !== job || job.controller.signal.aborted) return;
    this.active = null;
    if (this.wanted.has(job.key)) this.results.set(job.key, result);
    this.onChange();
    this.pump();
  }

  dispose(): void {
    this.stopped = true;
    this.active?.controller.abort();
    this.active = null;
    this.results.clear();
  }
}
