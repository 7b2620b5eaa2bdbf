// Fetches one recording or render and reads it into float channels, in a worker of its own
// (vocalAudio.worker.ts): sixteen song-sized vocals read on the page's thread held it for seconds,
// and every other reply (and the play press) waited behind them. The request comes ready to send (`CommandRequest`);
// what comes back is word that the reply's body is in (its connection free again), then the
// reply's sequence number with the channels, their peak and waveform columns (moved, not cloned),
// the refusal as the shell sent it, or the bytes of a file this reader does not take (another
// rate or encoding), for the browser's decoder on the page. Channels the page has copied out come
// back to be read into again: a song-length array made afresh for every singer and dropped on the
// page once copied was garbage the page's collector worked through while the first play waited.
import { readWavFrames, wavLayout } from '../domain/audio/wavSamples';
import { mixedPeaks, peakOf, type PeakColumn } from '../domain/audio/peaks';
import type { CommandRequest } from '../shell/bridge';
import { rejectionValue, replySequence } from '../shell/commandReply';

export interface VocalAudioRequest {
  request: CommandRequest;
  sampleRate: number;
}

export type VocalAudioReply =
  | { kind: 'channels'; seq: number; channels: Float32Array[]; peak: number; peaks: PeakColumn[] }
  | { kind: 'bytes'; seq: number; bytes: Uint8Array<ArrayBuffer> }
  | { kind: 'rejected'; seq: number; rejected: unknown }
  | { kind: 'failed'; message: string };

/** Sent ahead of the reply once the reply's body is in: its connection is free for the next read. */
export interface VocalAudioFetched {
  kind: 'fetched';
}

/** Word from the page: channels it has copied out, handed back to be read into again. */
export type VocalAudioSpare = { kind: 'spare'; buffers: ArrayBuffer[] };

/** How many spare channels a reader holds: a read takes one per channel, and singers are mono or stereo. */
export const SPARES_KEPT = 2;

/** Takes the page's word about spare channels into `spares`; false for anything else (a request). */
export function takeSpares(spares: ArrayBuffer[], message: unknown): boolean {
  const word = message as Partial<VocalAudioSpare> | null;
  if (word?.kind === 'spare') {
    spares.push(...(word as { buffers: ArrayBuffer[] }).buffers);
    spares.splice(0, Math.max(0, spares.length - SPARES_KEPT));
    return true;
  }
  return false;
}

/** `count` channels of `frames` frames, each in a spare large enough where one is held, else new. */
function channelsFor(count: number, frames: number, spares: ArrayBuffer[]): Float32Array[] {
  return Array.from({ length: count }, () => {
    const fits = spares.findIndex((spare) => spare.byteLength >= frames * Float32Array.BYTES_PER_ELEMENT);
    return fits < 0 ? new Float32Array(frames) : new Float32Array(spares.splice(fits, 1)[0]!, 0, frames);
  });
}

/**
 * The reply to one request, with what it moves to the page; `send` is told when the body is in.
 * The samples are read into `spares` where they fit, taking them out of it.
 */
export async function readVocalAudio(
  { request, sampleRate }: VocalAudioRequest,
  send: (message: VocalAudioFetched, moved: Transferable[]) => void = () => {},
  spares: ArrayBuffer[] = [],
): Promise<[VocalAudioReply, Transferable[]]> {
  const response = await fetch(request.url, request.init);
  const seq = replySequence(response);
  if (!response.ok) return [{ kind: 'rejected', seq, rejected: await rejectionValue(response) }, []];
  if ((response.headers.get('content-type') ?? '').toLowerCase().startsWith('application/json')) {
    return [{ kind: 'failed', message: 'The audio reply was JSON where bytes were expected.' }, []];
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  send({ kind: 'fetched' }, []);
  const layout = wavLayout(bytes);
  if (layout === null || layout.sampleRate !== sampleRate) return [{ kind: 'bytes', seq, bytes }, [bytes.buffer]];
  // Every frame of each channel is written, so nothing of a spare's last read is left in it.
  const channels = channelsFor(layout.channels, layout.frames, spares);
  readWavFrames(bytes, layout.dataOffset, layout, channels, 0, layout.frames);
  const reply: VocalAudioReply = { kind: 'channels', seq, channels, peak: peakOf(channels), peaks: mixedPeaks(channels) };
  return [reply, channels.map((channel) => channel.buffer)];
}
