// The backing track's background analyses as the page runs them: one worker per job, a new job
// ending the previous one, replies of a replaced worker ignored, and time limits where a job has
// one.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AlignmentResult } from '../domain/backing/alignment';
import type { BackingKeyResult } from '../domain/backing/backingKey';
import type { BeatGrid } from '../domain/backing/beatGrid';
import { copyInSteps, loudestChannelInSteps } from '../domain/backing/channels';
import type { DetectedChord, ChordsRequest } from '../domain/backing/chords';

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
function useLatestJob() {
  const current = useRef<WorkerJob<unknown> | null>(null);
  useEffect(() => () => current.current?.end(), []);
  return useCallback(<Reply,>(kind: WorkerKind, request: unknown, transfer: Transferable[], timeoutMs: number | null) => {
    current.current?.end();
    const job = runWorker<Reply>(kind, request, transfer, timeoutMs);
    current.current = job as WorkerJob<unknown>;
    const reply = job.reply.then((value) => ({ value, current: current.current === (job as WorkerJob<unknown>) }));
    return { reply, end: () => {
      job.end();
      if (current.current === (job as WorkerJob<unknown>)) current.current = null;
    } };
  }, []);
}

/**
 * Turns of a job's preparation: the copies a job sends are made a step at a time, and a newer
 * turn, a cancel or the end of the component makes the older one stop copying and send nothing.
 */
function useTurns() {
  const turn = useRef(0);
  useEffect(() => () => {
    turn.current += 1;
  }, []);
  return useCallback(() => {
    turn.current += 1;
    const mine = turn.current;
    return { wanted: () => turn.current === mine, stop: () => mine === turn.current && (turn.current += 1) };
  }, []);
}

function channels(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, i) => buffer.getChannelData(i));
}

type JobStatus = 'idle' | 'detecting' | 'done' | 'error' | 'cancelled';

export interface AlignmentJob {
  status: JobStatus;
  result: AlignmentResult | null;
  detect: () => void;
  cancel: () => void;
}

/** Compares the decoded lead and backing, on its own whenever that pair changes. */
export function useAlignmentJob(vocal: AudioBuffer | null, backing: AudioBuffer | null): AlignmentJob {
  const [state, setState] = useState<{ status: JobStatus; result: AlignmentResult | null }>({ status: 'idle', result: null });
  const start = useLatestJob();
  const turns = useTurns();
  const running = useRef<(() => void) | null>(null);
  const detect = useCallback(() => {
    running.current?.();
    running.current = null;
    const turn = turns();
    if (vocal === null || backing === null) {
      setState({ status: 'idle', result: null });
      return;
    }
    setState({ status: 'detecting', result: null });
    running.current = turn.stop;
    void (async () => {
      const vocalSamples = await loudestChannelInSteps(channels(vocal), turn.wanted);
      const backingSamples = vocalSamples === null ? null : await loudestChannelInSteps(channels(backing), turn.wanted);
      if (vocalSamples === null || backingSamples === null) return;
      const request = { vocal: vocalSamples, backing: backingSamples, sampleRate: vocal.sampleRate };
      const job = start<{ result: AlignmentResult }>('alignment', request, [request.vocal.buffer, request.backing.buffer], ALIGNMENT_TIMEOUT_MS);
      running.current = job.end;
      const { value, current } = await job.reply;
      if (!current || !turn.wanted()) return;
      running.current = null;
      setState(value?.result ? { status: 'done', result: value.result } : { status: 'error', result: null });
    })();
  }, [vocal, backing, start, turns]);
  const cancel = useCallback(() => {
    const end = running.current;
    running.current = null;
    end?.();
    setState((value) => ({ ...value, status: 'cancelled' }));
  }, []);
  useEffect(() => detect(), [detect]);
  return { ...state, detect, cancel };
}

interface BackingKeyJob {
  status: 'idle' | 'detecting' | 'done' | 'error';
  result: BackingKeyResult | null;
  detect: () => void;
}

/** The backing's key, asked again whenever the backing buffer changes; 30 s without a reply fails. */
export function useBackingKey(backing: AudioBuffer | null): BackingKeyJob {
  const [state, setState] = useState<Omit<BackingKeyJob, 'detect'>>({ status: 'idle', result: null });
  const start = useLatestJob();
  const turns = useTurns();
  const detect = useCallback(() => {
    const turn = turns();
    if (backing === null) {
      setState({ status: 'idle', result: null });
      return;
    }
    setState({ status: 'detecting', result: null });
    void (async () => {
      const samples = await loudestChannelInSteps(channels(backing), turn.wanted);
      if (samples === null) return;
      const request = { samples, sampleRate: backing.sampleRate };
      const { value, current } = await start<{ result: BackingKeyResult }>('backingKey', request, [request.samples.buffer], KEY_TIMEOUT_MS).reply;
      if (current && turn.wanted()) setState(value?.result ? { status: 'done', result: value.result } : { status: 'error', result: null });
    })();
  }, [backing, start, turns]);
  useEffect(() => detect(), [detect]);
  return { ...state, detect };
}

interface BeatGridJob {
  grid: BeatGrid | null;
  detecting: boolean;
  detect: (beatsPerBar?: number) => void;
}

/** The backing's beat grid: found once per backing, and again on request with the song's beats per bar. */
export function useBeatGridJob(backing: AudioBuffer | null): BeatGridJob {
  const [grid, setGrid] = useState<BeatGrid | null>(null);
  const [detecting, setDetecting] = useState(false);
  const start = useLatestJob();
  const turns = useTurns();
  const detect = useCallback((beatsPerBar = 4) => {
    const turn = turns();
    if (backing === null) return;
    setGrid(null);
    setDetecting(true);
    void (async () => {
      const samples = await copyInSteps(backing.getChannelData(0), turn.wanted);
      if (samples === null) return;
      const request = { samples, sampleRate: backing.sampleRate, beatsPerBar };
      const { value, current } = await start<{ grid?: BeatGrid }>('beatGrid', request, [request.samples.buffer], null).reply;
      if (!current || !turn.wanted()) return;
      setGrid(value?.grid ?? null);
      setDetecting(false);
    })();
  }, [backing, start, turns]);
  useEffect(() => {
    setGrid(null);
    setDetecting(false);
    if (backing !== null) detect(4);
  }, [backing, detect]);
  return { grid, detecting, detect };
}

interface ChordsJob {
  status: 'idle' | 'detecting' | 'error';
  run: (request: ChordsRequest, onChords: (chords: DetectedChord[]) => void) => void;
}

/** Chord detection on request; no time limit, the worker ends with the page. */
export function useChordsJob(): ChordsJob {
  const [status, setStatus] = useState<ChordsJob['status']>('idle');
  const start = useLatestJob();
  const run = useCallback((request: ChordsRequest, onChords: (chords: DetectedChord[]) => void) => {
    setStatus('detecting');
    void start<{ chords: DetectedChord[] }>('chords', request, [request.samples.buffer], null).reply.then(({ value, current }) => {
      if (!current) return;
      if (value?.chords) {
        onChords(value.chords);
        setStatus('idle');
      } else setStatus('error');
    });
  }, [start]);
  return { status, run };
}
