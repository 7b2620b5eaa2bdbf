// The backing track's background analyses as the page runs them: one worker per job, a new job
// ending the previous one, replies of a replaced worker ignored, and time limits where a job has
// one. Each job holds its own state and reports every change of it.
import type { AlignmentResult } from '../domain/backing/alignment';
import type { BackingKeyResult } from '../domain/backing/backingKey';
import type { BeatGrid } from '../domain/backing/beatGrid';
import type { BackingJobs, JobStatus } from '../domain/backing/jobs';
import { copyInSteps, loudestChannelInSteps } from '../domain/backing/channels';
import type { DetectedChord, ChordsRequest } from '../domain/backing/chords';
import { channelsOf } from '../song/decodeAudio';
import { inSlices } from '../shell/slices';

type WorkerKind = 'beatGrid' | 'chords' | 'backingKey' | 'alignment';

// Each address is written out so the bundler emits every worker as a file of its own.
const STARTERS: Record<WorkerKind, () => Worker> = {
  beatGrid: () => new Worker(new URL('../workers/beatGrid.worker.ts', import.meta.url), { type: 'module', name: 'beatGrid' }),
  chords: () => new Worker(new URL('../workers/chords.worker.ts', import.meta.url), { type: 'module', name: 'chords' }),
  backingKey: () => new Worker(new URL('../workers/backingKey.worker.ts', import.meta.url), { type: 'module', name: 'backingKey' }),
  alignment: () => new Worker(new URL('../workers/alignment.worker.ts', import.meta.url), { type: 'module', name: 'alignment' }),
};

const KEY_TIMEOUT_MS = 30_000;
const ALIGNMENT_TIMEOUT_MS = 45_000;

/** One job in its own worker: the reply, or null for an error reply, a worker failure or the time limit. */
interface WorkerJob<Reply> {
  reply: Promise<Reply | null>;
  end: () => void;
}

export function runWorker<Reply>(
  kind: WorkerKind, request: unknown, transfer: Transferable[], timeoutMs: number | null,
  start: (kind: WorkerKind) => Worker = (name) => STARTERS[name](),
): WorkerJob<Reply> {
  let worker: Worker | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let settle: (reply: Reply | null) => void = () => {};
  const reply = new Promise<Reply | null>((resolve) => {
    settle = resolve;
  });
  const end = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    worker?.terminate();
    worker = null;
    settle(null);
  };
  try {
    worker = start(kind);
  } catch {
    settle(null);
    return { reply, end: () => {} };
  }
  worker.onmessage = (event: MessageEvent<Reply & { error?: unknown }>) => {
    const data = event.data;
    const failed = typeof data !== 'object' || data === null || data.error !== undefined;
    settle(failed ? null : data);
    end();
  };
  worker.onerror = () => end();
  if (timeoutMs !== null) timer = setTimeout(end, timeoutMs);
  worker.postMessage(request, transfer);
  return { reply, end };
}

/** Holds at most one job: starting another ends the one before, and only the newest may answer. */
function latestJob() {
  let current: WorkerJob<unknown> | null = null;
  const start = <Reply,>(kind: WorkerKind, request: unknown, transfer: Transferable[], timeoutMs: number | null) => {
    current?.end();
    const job = runWorker<Reply>(kind, request, transfer, timeoutMs);
    current = job as WorkerJob<unknown>;
    const reply = job.reply.then((value) => ({ value, current: current === (job as WorkerJob<unknown>) }));
    return { reply, end: () => {
      job.end();
      if (current === (job as WorkerJob<unknown>)) current = null;
    } };
  };
  return { start, end: () => current?.end() };
}

/**
 * Turns of a job's preparation: the copies a job sends are made a step at a time, and a newer
 * turn, a cancel or the end of the job makes the older one stop copying and send nothing.
 */
function turns() {
  let turn = 0;
  const next = () => {
    turn += 1;
    const mine = turn;
    return { wanted: () => turn === mine, stop: () => mine === turn && (turn += 1) };
  };
  return { next, end: () => void (turn += 1) };
}

/** A job's worker and the turns of its preparation, ended together with the page. */
function jobSlot() {
  const jobs = latestJob();
  const turn = turns();
  return {
    start: jobs.start,
    next: turn.next,
    end: () => {
      jobs.end();
      turn.end();
    },
  };
}


/** A job's state, held here and reported on every change. */
function held<T>(initial: T, report: (state: T) => void) {
  let state = initial;
  return {
    get: () => state,
    set: (next: T) => {
      state = next;
      report(state);
    },
  };
}

type AlignmentState = BackingJobs['alignment'];

export interface AlignmentJob extends AlignmentState {
  detect: () => void;
  cancel: () => void;
}

/**
 * A job over decoded buffers whose reply is one result, run again whenever a buffer changes: idle
 * while one is missing, and a run in progress ended by the next run or a cancel. Each buffer is
 * sent as its loudest channel.
 */
function resultJob<Result>(
  kind: 'alignment' | 'backingKey',
  timeoutMs: number,
  toRequest: (samples: Float32Array[], sampleRate: number) => unknown,
  report: (state: { status: JobStatus; result: Result | null }) => void,
) {
  const state = held<{ status: JobStatus; result: Result | null }>({ status: 'idle', result: null }, report);
  const slot = jobSlot();
  let inputs: readonly (AudioBuffer | null)[] = [];
  let running: (() => void) | null = null;
  const detect = () => {
    running?.();
    running = null;
    const mine = slot.next();
    const buffers = inputs;
    if (buffers.length === 0 || buffers.includes(null)) {
      state.set({ status: 'idle', result: null });
      return;
    }
    state.set({ status: 'detecting', result: null });
    running = mine.stop;
    void (async () => {
      const samples: Float32Array[] = [];
      for (const buffer of buffers) {
        const loudest = await loudestChannelInSteps(channelsOf(buffer!), inSlices, mine.wanted);
        if (loudest === null) return;
        samples.push(loudest);
      }
      const job = slot.start<{ result: Result }>(kind, toRequest(samples, buffers[0]!.sampleRate), samples.map((part) => part.buffer), timeoutMs);
      running = job.end;
      const { value, current } = await job.reply;
      if (!current || !mine.wanted()) return;
      running = null;
      state.set(value?.result ? { status: 'done', result: value.result } : { status: 'error', result: null });
    })();
  };
  const cancel = () => {
    const end = running;
    running = null;
    end?.();
    state.set({ ...state.get(), status: 'cancelled' });
  };
  /** New buffers are analysed at once; the same ones again are left as they are. */
  const follow = (...next: (AudioBuffer | null)[]) => {
    if (next.length === inputs.length && next.every((buffer, index) => buffer === inputs[index])) return;
    inputs = next;
    detect();
  };
  return { detect, cancel, follow, dispose: slot.end };
}

/** Compares the decoded lead and backing, on its own whenever that pair changes. */
export function createAlignmentJob(report: (state: AlignmentState) => void) {
  return resultJob<AlignmentResult>('alignment', ALIGNMENT_TIMEOUT_MS, ([vocal, backing], sampleRate) => ({ vocal, backing, sampleRate }), report);
}

/** The backing's key, asked again whenever the backing buffer changes; 30 s without a reply fails. */
export function createBackingKeyJob(report: (state: BackingJobs['backingKey']) => void) {
  return resultJob<BackingKeyResult>('backingKey', KEY_TIMEOUT_MS, ([samples], sampleRate) => ({ samples, sampleRate }), report);
}

type BeatGridState = BackingJobs['beats'];

/** The backing's beat grid: found once per backing, and again on request with the song's beats per bar. */
export function createBeatGridJob(report: (state: BeatGridState) => void) {
  const state = held<BeatGridState>({ grid: null, detecting: false }, report);
  const slot = jobSlot();
  let backing: AudioBuffer | null = null;
  const detect = (beatsPerBar = 4) => {
    const mine = slot.next();
    const buffer = backing;
    if (buffer === null) return;
    state.set({ grid: null, detecting: true });
    void (async () => {
      const samples = await copyInSteps(buffer.getChannelData(0), inSlices, mine.wanted);
      if (samples === null) return;
      const request = { samples, sampleRate: buffer.sampleRate, beatsPerBar };
      const { value, current } = await slot.start<{ grid?: BeatGrid }>('beatGrid', request, [request.samples.buffer], null).reply;
      if (!current || !mine.wanted()) return;
      state.set({ grid: value?.grid ?? null, detecting: false });
    })();
  };
  const follow = (next: AudioBuffer | null) => {
    if (next === backing) return;
    backing = next;
    if (next === null) state.set({ grid: null, detecting: false });
    else detect(4);
  };
  return { detect, follow, dispose: slot.end };
}

type ChordsStatus = BackingJobs['chords'];

/** Chord detection on request; no time limit, the worker ends with the page. */
export function createChordsJob(report: (status: ChordsStatus) => void) {
  const jobs = latestJob();
  const run = (request: ChordsRequest, onChords: (chords: DetectedChord[]) => void) => {
    report('detecting');
    void jobs.start<{ chords: DetectedChord[] }>('chords', request, [request.samples.buffer], null).reply.then(({ value, current }) => {
      if (!current) return;
      if (value?.chords) {
        onChords(value.chords);
        report('idle');
      } else report('error');
    });
  };
  return { run, dispose: jobs.end };
}
