// Fetches one recording or render and reads it into float channels, in a worker of its own
// (vocalAudio.worker.ts): sixteen song-sized vocals read on the page's thread held it for seconds,
// and every other reply (and the play press) waited behind them. The request comes ready to send (`CommandRequest`);
// what comes back is word that the reply's body is in (its connection free again), then the
// reply's sequence number with the channels, their peak and waveform columns (moved, not cloned),
// the refusal as the shell sent it, or the bytes of a file this reader does not take (another
// rate or encoding), for the browser's decoder on the page.
import { readWavChannels, wavLayout } from '../domain/audio/wavSamples';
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

/** The reply to one request, with what it moves to the page; `send` is told when the body is in. */
export async function readVocalAudio(
  { request, sampleRate }: VocalAudioRequest,
  send: (message: VocalAudioFetched, moved: Transferable[]) => void = () => {},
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
  const channels = readWavChannels(bytes, layout);
  const reply: VocalAudioReply = { kind: 'channels', seq, channels, peak: peakOf(channels), peaks: mixedPeaks(channels) };
  return [reply, channels.map((channel) => channel.buffer)];
}
