// Encodes a mix into a file's bytes in workers of their own, each ended after its one reply. A
// long MP3 is written in parts at once, one worker each, as many as its length makes worth their
// start and the cores allow, joined into the bytes one encoder writes.
import { mp3PartCount, mp3Parts } from '../../workers/mp3Parts';
import type { EncodeRequest } from '../../workers/encoding';
import { FORMATS, type ExportFormat } from './formats';
import type { MixedAudio } from './offlineMix';
import { copySliced } from '../../shell/slices';
import { joinedBody } from '../../shell/requestBody';
import { release } from '../../shell/release';
import { ENCODER_NOT_STARTED, ENCODING_FAILED } from './texts';

type Reply = { bytes?: ArrayBuffer; error?: string };

function startWorker(): Worker {
  return new Worker(new URL('../../workers/encode.worker.ts', import.meta.url), { type: 'module', name: 'encode' });
}

function cores(): number {
  return typeof navigator === 'undefined' ? 1 : navigator.hardwareConcurrency || 1;
}

interface Job {
  reply: Promise<Uint8Array>;
  stop(): void;
}

/** Encoder workers started before the mix they will encode is ready. */
export interface ReadyEncoders {
  /** A started worker not yet given a job, or null when there is none left. */
  take(): Worker | null;
  /** Ends every worker not taken; a worker taken is ended by its job. */
  end(): void;
}

export const NO_READY_ENCODERS: ReadyEncoders = { take: () => null, end: () => {} };

interface ReadyOptions {
  start?: () => Worker;
  /** How many workers; by default as many as an MP3 of that length is encoded in. */
  workers?: number;
}

/**
 * Starts the workers an export of about `seconds` of audio in `format` will encode with. A WAV
 * starts none: its one worker's start is small beside the mix. A worker that fails before it is
 * taken is ended and never handed out.
 */
export function startEncoders(format: ExportFormat | string, seconds: number, options: ReadyOptions = {}): ReadyEncoders {
  const info = FORMATS.find((entry) => entry.key === format);
  if (info?.extension !== 'mp3') return NO_READY_ENCODERS;
  const start = options.start ?? startWorker;
  const count = options.workers ?? mp3PartCount(seconds, cores());
  const waiting: Worker[] = [];
  for (let index = 0; index < count; index += 1) {
    let worker: Worker;
    try {
      worker = start();
    } catch {
      break;
    }
    const drop = () => {
      const at = waiting.indexOf(worker);
      if (at >= 0) waiting.splice(at, 1);
      worker.terminate();
    };
    worker.onerror = (event) => {
      event.preventDefault();
      drop();
    };
    waiting.push(worker);
  }
  return {
    take: () => {
      const worker = waiting.shift() ?? null;
      if (worker !== null) worker.onerror = null;
      return worker;
    },
    end: () => waiting.splice(0).forEach((worker) => worker.terminate()),
  };
}

/** One request to a fresh worker; the buffers listed are moved to it. */
function runJob(request: EncodeRequest, start: () => Worker): Job {
  let settled = false;
  let stop = () => {};
  const reply = new Promise<Uint8Array>((resolve, reject) => {
    let running: Worker;
    try {
      running = start();
    } catch {
      reject(new Error(ENCODER_NOT_STARTED));
      return;
    }
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      running.terminate();
      outcome();
    };
    stop = () => finish(() => reject(new Error(ENCODING_FAILED)));
    running.onmessage = (event: MessageEvent<Reply>) => {
      const answer = event.data;
      finish(() =>
        answer?.bytes instanceof ArrayBuffer
          ? resolve(new Uint8Array(answer.bytes))
          : reject(new Error(typeof answer?.error === 'string' && answer.error !== '' ? answer.error : ENCODING_FAILED)),
      );
    };
    running.onerror = (event) => {
      event.preventDefault();
      finish(() => reject(new Error(ENCODER_NOT_STARTED)));
    };
    running.onmessageerror = () => finish(() => reject(new Error(ENCODING_FAILED)));
    try {
      // One entry per buffer: a buffer listed twice cannot be transferred.
      const transfer = Array.from(new Set(request.channels.map((channel) => channel.buffer as ArrayBuffer)));
      running.postMessage(request, transfer);
    } catch {
      finish(() => reject(new Error(ENCODER_NOT_STARTED)));
    }
  });
  return { reply, stop: () => stop() };
}

/**
 * The parts' bytes in order (a song-sized file as a blob of them, joined off the page's main
 * thread); the first failure ends every other part's worker.
 */
async function joined(jobs: readonly Job[]): Promise<Uint8Array | Blob> {
  let parts: Uint8Array[];
  try {
    parts = await Promise.all(jobs.map((job) => job.reply));
  } catch (failure) {
    jobs.forEach((job) => job.stop());
    throw failure;
  }
  return joinedBody(parts);
}

interface EncoderOptions {
  start?: () => Worker;
  /** Workers started ahead, taken before any new one is started; those left over are ended. */
  ready?: ReadyEncoders;
  /** The most MP3 parts encoded at once. */
  workers?: number;
}

/**
 * The channel buffers are transferred to the worker: the caller must not use them afterwards.
 * `format` is a key of the format table; the worker answers anything else with its own text.
 */
export async function EncoderClient(mix: MixedAudio, format: ExportFormat | string, options: EncoderOptions = {}): Promise<Uint8Array | Blob> {
  const ready = options.ready ?? NO_READY_ENCODERS;
  const fresh = options.start ?? startWorker;
  const start = () => ready.take() ?? fresh();
  try {
    return await encodeWith(mix, format, start, options.workers);
  } finally {
    ready.end();
  }
}

async function encodeWith(mix: MixedAudio, format: ExportFormat | string, start: () => Worker, workerCount: number | undefined): Promise<Uint8Array | Blob> {
  const info = FORMATS.find((entry) => entry.key === format);
  const frames = mix.channels[0]?.length ?? 0;
  const workers = workerCount ?? mp3PartCount(mix.sampleRate > 0 ? frames / mix.sampleRate : 0, cores());
  const parts = info?.extension === 'mp3' && workers > 1 ? mp3Parts(frames, mix.sampleRate, info.size, workers) : [];
  if (parts.length < 2) return runJob({ channels: mix.channels, sampleRate: mix.sampleRate, format }, start).reply;
  // The encoder reads two channels at most.
  const channels = mix.channels.slice(0, 2);
  const jobs: Job[] = [];
  let failed = false;
  for (const [index, { start: from, end, skip, keep }] of parts.entries()) {
    // The parts' copies of the song are made in slices of the page's time; after a failure no
    // further part is started. The last part takes its stretch of the mix itself, whose buffers
    // move to its worker with it: every other part has its copy by then, and a copy is new memory,
    // slow to touch the first time.
    const partChannels: Float32Array[] = [];
    for (const channel of channels) partChannels.push(index === parts.length - 1 ? channel.subarray(from, end) : await copySliced(channel, from, end));
    if (failed) break;
    const job = runJob({ channels: partChannels, sampleRate: mix.sampleRate, format, part: { skip, keep } }, start);
    job.reply.catch(() => (failed = true));
    jobs.push(job);
  }
  // The two channels encoded went with the last part; any other channel of the mix, which the
  // caller gave up, goes now rather than at the next collection.
  release(mix.channels);
  return joined(jobs);
}
