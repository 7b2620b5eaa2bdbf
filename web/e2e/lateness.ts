// How late this machine runs what asks to run, measured beside a test of a real-time promise: a
// thread of the test process asks to sleep 2 ms at a time and keeps its largest overshoot. A run
// whose machine was later than the product promises to cope with cannot judge that promise; the
// test then says so and counts as not measured (a quiet machine always measures it).
import { Worker } from 'node:worker_threads';

const PROBE = `
const { workerData } = require('node:worker_threads');
const cells = new Int32Array(workerData);
const pause = new Int32Array(new SharedArrayBuffer(4));
while (Atomics.load(cells, 1) === 0) {
  const asked = process.hrtime.bigint();
  Atomics.wait(pause, 0, 0, 2);
  const over = Number(process.hrtime.bigint() - asked) / 1000 - 2000;
  if (over > Atomics.load(cells, 0)) Atomics.store(cells, 0, Math.round(over));
}
`;

export interface Lateness {
  /** The largest overshoot so far, in milliseconds. */
  worst(): number;
  stop(): Promise<void>;
}

export function watchLateness(): Lateness {
  // [0]: the largest overshoot in microseconds; [1]: set to stop.
  const cells = new Int32Array(new SharedArrayBuffer(8));
  const worker = new Worker(PROBE, { eval: true, workerData: cells.buffer });
  return {
    worst: () => Atomics.load(cells, 0) / 1000,
    stop: async () => {
      Atomics.store(cells, 1, 1);
      await worker.terminate();
    },
  };
}

/** The sentence a test skips with when the machine was later than the promise it checks. */
export function notMeasured(lateMs: number, promiseMs: number, promise: string): string {
  return `not measured: this machine ran ${Math.round(lateMs)} ms late, more than the ${promiseMs} ms ${promise}`;
}
