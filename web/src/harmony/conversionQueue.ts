// The converted voices' source: one job runner converting the voices' jobs one at a time, with the
// latest progress of each job still wanted.
import { RvcJobRunner, runConversion, type ConversionEntry, type ConversionServices } from '../domain/voice';
import type { RvcProgress } from '../shell/records';
import type { ConversionSource } from './harmonyVoices';

interface ConversionQueue extends ConversionSource {
  reconcile(jobs: ReadonlyMap<string, ConversionEntry>): void;
  dispose(): void;
}

export function createConversionQueue(services: ConversionServices, changed: () => void): ConversionQueue {
  const progress = new Map<string, RvcProgress>();
  const runner = new RvcJobRunner<ConversionEntry, Float32Array>(
    (job, signal) =>
      runConversion(job, signal, services, (update) => {
        // A cancelled job's late messages would show progress for audio nobody waits for.
        if (signal.aborted) return;
        progress.set(job.key, update);
        changed();
      }),
    changed,
  );
  return {
    result(jobKey) {
      const result = runner.results.get(jobKey);
      if (result === undefined) return undefined;
      return 'error' in result ? result : { samples: result.value };
    },
    progress: (jobKey) => progress.get(jobKey) ?? null,
    reconcile(jobs) {
      for (const key of [...progress.keys()]) if (!jobs.has(key)) progress.delete(key);
      runner.reconcile(new Map(jobs));
    },
    dispose() {
      runner.dispose();
      progress.clear();
    },
  };
}
