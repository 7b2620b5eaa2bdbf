// Encodes a mix into a file's bytes in a worker of its own, ended after its one reply.
import type { ExportFormat } from './formats';
import type { MixedAudio } from './offlineMix';
import { ENCODER_NOT_STARTED, ENCODING_FAILED } from './texts';

type Reply = { bytes?: ArrayBuffer; error?: string };

function startWorker(): Worker {
  return new Worker(new URL('../../workers/encode.worker.ts', import.meta.url), { type: 'module', name: 'encode' });
}

/**
 * The channel buffers are transferred to the worker: the caller must not use them afterwards.
 * `format` is a key of the format table; the worker answers anything else with its own text.
 */
export function EncoderClient(mix: MixedAudio, format: ExportFormat | string, start: () => Worker = startWorker): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = start();
    } catch {
      reject(new Error(ENCODER_NOT_STARTED));
      return;
    }
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      worker.terminate();
      outcome();
    };
    worker.onmessage = (event: MessageEvent<Reply>) => {
      const reply = event.data;
      finish(() =>
        reply?.bytes instanceof ArrayBuffer
          ? resolve(new Uint8Array(reply.bytes))
          : reject(new Error(typeof reply?.error === 'string' && reply.error !== '' ? reply.error : ENCODING_FAILED)),
      );
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish(() => reject(new Error(ENCODER_NOT_STARTED)));
    };
    worker.onmessageerror = () => finish(() => reject(new Error(ENCODING_FAILED)));
    try {
      // One entry per buffer: a buffer listed twice cannot be transferred.
      const transfer = Array.from(new Set(mix.channels.map((channel) => channel.buffer as ArrayBuffer)));
      worker.postMessage({ channels: mix.channels, sampleRate: mix.sampleRate, format }, transfer);
    } catch {
      finish(() => reject(new Error(ENCODER_NOT_STARTED)));
    }
  });
}
