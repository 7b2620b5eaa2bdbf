// The singers' audio on the song timeline: each recording (or its latest render while the
// corrected source is chosen) decoded once at the lead's rate, several side by side, then shifted
// by its offset. A
// singer whose audio, offset and the song's length are unchanged keeps its buffer and peaks;
// moving an offset re-aligns only that singer. A singer that starts with the song and fills it
// plays its decoded buffer itself, so its audio is held once. A newer set of singers supersedes a
// running rebuild, whose result is dropped. What the page shows of it (the buffers, whether they
// load, why they failed) is reported into the store.
import type { LiveState, SingerBuffer } from '../domain/live';
import { memoOn } from '../domain/memo';
import { retainedAudio, retainedRender } from '../domain/session';
import { failureMessage } from '../domain/audio';
import { DesktopService, type CommandRequest } from '../shell';
import { StreamStopped, changesOrWhole, channelsOf, decodeBuffer, streamBuffer } from '../song/decodeAudio';
import { landing, timelineFrames } from '../song/timeline';
import { replyOf } from '../shell/oneShot';
import { release } from '../shell/release';
import { copyToChannelSliced, inSlices, nextTask } from '../shell/slices';
import { readVocalAudio, type VocalAudioFetched, type VocalAudioReply, type VocalAudioRequest, type VocalAudioSpare } from '../workers/vocalAudio';
import { selectLeadRecording, selectPlaybackSource, selectSingers, selectSongSeconds, type StudioStore } from '../store';
import type { VocalTrack } from './vocalTracks';
import { peakOf, mixedPeaksSliced, peakOfSliced, type PeakColumn } from '../domain/audio/peaks';

export type { SingerBuffer };

export interface Described {
  id: string;
  assetId: string | null;
  renderId: string | null;
  offset: number;
}

function describeSingers(tracks: readonly VocalTrack[], source: 'original' | 'corrected'): Described[] {
  return tracks.map((track) => ({
    id: track.id,
    assetId: retainedAudio(track.session)?.assetId ?? null,
    renderId: source === 'corrected' ? (retainedRender(track.session)?.render.renderId ?? null) : null,
    offset: track.offsetSeconds,
  }));
}

export interface Decoded {
  buffer: AudioBuffer;
  peak: number;
  /** The waveform columns of the samples, when the reader made them already. */
  peaks?: PeakColumn[];
}

/** The audio of a singer read before, by the id it was read by (a render's or the recording's). */
interface HeldAudio {
  audioId: string;
  buffer: AudioBuffer;
}

/**
 * A singer's recording or render read at the lead's rate as its bytes arrive. With the singer's
 * earlier render held, a new render is read as the frames that differ from it, written over a
 * copy of it (the mix may be playing the earlier one); the whole file when those do not fit.
 * `fetched` is told when the reply's body is in, where that comes before the read's end; `more`
 * says whether other singers are still to be read, into the samples of this one once copied.
 */
export async function decodeAt(
  assetId: string, renderId: string | null, rate: number, wanted: () => boolean, held: HeldAudio | null = null,
  fetched: () => void = () => {}, more: () => boolean = () => false,
): Promise<Decoded> {
  // An offline context at the lead's rate resamples every singer to it.
  const context = new OfflineAudioContext(1, 1, rate);
  const readWhole = renderId === null || held === null || held.audioId === renderId;
  if (readWhole && typeof Worker !== 'undefined') return readElsewhere(context, assetId, renderId, wanted, fetched, more);
  const whole = async () =>
    streamBuffer(
      context,
      renderId !== null ? await DesktopService.correctedAudioStream({ renderId }) : await DesktopService.originalAudioStream({ assetId }),
      { wanted },
    );
  if (readWhole) return whole();
  return changesOrWhole(
    async () =>
      streamBuffer(context, await DesktopService.correctedAudioStream({ renderId, baseRenderId: held.audioId }), {
        wanted,
        base: () => ({ buffer: held.buffer, own: false }),
      }),
    whole,
    wanted,
  );
}

/** How often a worker's read is asked whether it is still wanted. */
const WANTED_POLL_MS = 100;

/**
 * Workers that finished a read, kept for the next of the same reads: a new worker fetches its
 * script from the back end, and while the singers' audio takes the page's few connections that
 * fetch waits its turn. Once the reads are over they are ended: each idle reader holds its own
 * heap and thread, and what it read last until it next collects.
 */
const idleWorkers: Worker[] = [];

function takeWorker(): Worker {
  return idleWorkers.pop() ?? new Worker(new URL('../workers/vocalAudio.worker.ts', import.meta.url), { type: 'module', name: 'vocalAudio' });
}

/** Ends the kept workers: nothing is left to read for now. */
export function endIdleWorkers(): void {
  for (const worker of idleWorkers.splice(0)) worker.terminate();
}

/**
 * Moves channels the page has copied out back to the worker that read them, to be read into
 * again; a worker ended since drops them, off the page's heap either way.
 */
function handBack(worker: Worker, channels: readonly Float32Array[]): void {
  const buffers = channels.map((channel) => channel.buffer).filter((buffer): buffer is ArrayBuffer => buffer instanceof ArrayBuffer);
  const word: VocalAudioSpare = { kind: 'spare', buffers };
  worker.postMessage(word, buffers);
}

function giveBack(worker: Worker): void {
  if (idleWorkers.length < READS_AT_ONCE) idleWorkers.push(worker);
  else worker.terminate();
}

const READ_FAILED = 'The audio could not be read.';

/**
 * The worker's answer, its own failure raised as the page's; `fetched` is told when the worker has
 * the reply's body, `readBy` which worker took the request. A read no longer wanted ends the
 * worker at once, so that it stops taking the connection and the bandwidth the next reads need.
 */
async function askWorker(
  request: CommandRequest, sampleRate: number, wanted: () => boolean, fetched: () => void, readBy: (worker: Worker) => void,
): Promise<Exclude<VocalAudioReply, { kind: 'failed' }>> {
  const worker = takeWorker();
  readBy(worker);
  const message: VocalAudioRequest = { request, sampleRate };
  let poll: ReturnType<typeof setInterval> | undefined;
  const dropped = new Promise<never>((_, reject) => {
    poll = setInterval(() => {
      if (!wanted()) reject(new StreamStopped());
    }, WANTED_POLL_MS);
  });
  const bodyIn = (data: unknown) => {
    if ((data as VocalAudioReply | VocalAudioFetched).kind !== 'fetched') return false;
    fetched();
    return true;
  };
  const answered = replyOf<VocalAudioReply>(worker, message, [], READ_FAILED, bodyIn);
  let reply: VocalAudioReply;
  try {
    reply = await Promise.race([answered, dropped]);
  } catch (failure) {
    worker.terminate();
    throw failure;
  } finally {
    clearInterval(poll);
  }
  giveBack(worker);
  // A webview whose workers cannot reach the shell's commands: the page's thread reads it.
  if (reply.kind === 'failed' && wanted()) [reply] = await readVocalAudio(message);
  if (reply.kind === 'failed') throw new Error(reply.message);
  return reply;
}

/**
 * A singer's whole recording or render fetched and read in a worker of its own: the page's thread
 * only copies the samples into the buffer the mix plays.
 */
async function readElsewhere(
  context: BaseAudioContext, assetId: string, renderId: string | null, wanted: () => boolean, fetched: () => void, more: () => boolean,
): Promise<Decoded> {
  const read: { by: Worker | null } = { by: null };
  const send = (request: CommandRequest) => askWorker(request, context.sampleRate, wanted, fetched, (worker) => (read.by = worker));
  let reply: Awaited<ReturnType<typeof send>>;
  try {
    reply = await (renderId !== null ? DesktopService.correctedAudioElsewhere({ renderId }, send) : DesktopService.originalAudioElsewhere({ assetId }, send));
  } catch (failure) {
    // A read given up is reported as given up, whatever the command layer made of it.
    if (!wanted()) throw new StreamStopped();
    throw failure;
  }
  if (!wanted()) throw new StreamStopped();
  if (reply.kind === 'bytes') {
    const buffer = await decodeBuffer(context, reply.bytes, { owned: true });
    return { buffer, peak: peakOf(channelsOf(buffer)) };
  }
  if (reply.kind !== 'channels') throw new Error('The audio could not be read.');
  const { channels, peak, peaks } = reply;
  const buffer = new AudioBuffer({ numberOfChannels: channels.length, length: Math.max(1, channels[0]?.length ?? 0), sampleRate: context.sampleRate });
  // A song-length copy in one go held the page's thread for a quarter to half a second per
  // singer at ten minutes, while the first play waited on the singers.
  for (const [index, channel] of channels.entries()) await copyToChannelSliced(buffer, channel, index);
  // Read into again while singers are still to be read; emptied at once after the last ones, so
  // that no reader holds them and the page's peak stays where it was.
  if (read.by !== null && more()) handBack(read.by, channels);
  else release(channels);
  if (!wanted()) throw new StreamStopped();
  return { buffer, peak, peaks };
}

/**
 * How many singers' replies are fetched at once. The browser opens at most six connections to the
 * back end, and a reply being fetched holds one until its body is in: the lead's two, the plug-in
 * streams, the mix's worklet and the other commands need the rest.
 */
export const SINGERS_AT_ONCE = 2;

/**
 * How many singers are read at once: those being fetched, and those whose body is in and that
 * are still being read into samples and copied into the buffer the mix plays. The next fetch
 * starts once a body is in, not once its read has ended; each read held holds its file's samples
 * twice for a moment, so they are kept few.
 */
export const READS_AT_ONCE = 2 * SINGERS_AT_ONCE;

/**
 * Every recording decoded, in the order given: at most `SINGERS_AT_ONCE` being fetched and
 * `READS_AT_ONCE` being read at a time. The first failure in that order is raised once every read
 * has ended; a failure stops the reads not finished yet, as does `wanted` turning false.
 */
export function decodeAll(
  missing: readonly { singer: Described; key: string; held?: HeldAudio | null }[],
  rate: number,
  wanted: () => boolean,
  decode: typeof decodeAt = decodeAt,
): Promise<Decoded[]> {
  const results: Decoded[] = new Array(missing.length);
  const failures = new Map<number, unknown>();
  const going = () => wanted() && failures.size === 0;
  let next = 0;
  let fetching = 0;
  let reading = 0;
  return new Promise((resolve, reject) => {
    const ended = () => {
      if (failures.size === 0) resolve(results);
      else {
        const stopped = [...failures.entries()].sort((a, b) => a[0] - b[0]);
        reject((stopped.find(([, failure]) => !(failure instanceof StreamStopped)) ?? stopped[0]!)[1]);
      }
    };
    const more = () => {
      while (next < missing.length && going() && fetching < SINGERS_AT_ONCE && reading < READS_AT_ONCE) {
        const index = next;
        next += 1;
        fetching += 1;
        reading += 1;
        let inHand = false;
        // Told once: when the body is in, or when the read ends without saying so.
        const bodyIn = () => {
          if (inHand) return;
          inHand = true;
          fetching -= 1;
          more();
        };
        const { singer, held } = missing[index]!;
        let read: Promise<Decoded>;
        try {
          read = decode(singer.assetId!, singer.renderId, rate, going, held ?? null, bodyIn, () => next < missing.length);
        } catch (failure) {
          read = Promise.reject(failure);
        }
        read
          .then(
            (decoded) => void (results[index] = decoded),
            (failure: unknown) => void failures.set(index, failure),
          )
          .finally(() => {
            reading -= 1;
            bodyIn();
            more();
            if (reading === 0 && (next >= missing.length || !going())) ended();
          });
      }
    };
    more();
    if (reading === 0) ended();
  });
}

/**
 * The decoded audio placed at its offset on a timeline of `songSeconds`. Song-length work, so each
 * pass (the waveform's columns, the copy onto the timeline, the peak) runs in slices of the page's
 * time, and the placed audio is written straight into the buffer the mix plays.
 */
async function onTimeline(id: string, audioId: string, decoded: Decoded, rate: number, songSeconds: number, offset: number): Promise<SingerBuffer> {
  const frames = timelineFrames(rate, songSeconds);
  const shift = Math.round(offset * rate);
  const source = { audioId, ...decoded };
  // The samples are only looked at where the columns or a placed copy need them: each channel
  // looked at becomes a song-length array on the page's heap, which its collector then reckons with.
  const fills = shift === 0 && decoded.buffer.length === frames;
  if (fills && decoded.peaks !== undefined) return { id, buffer: decoded.buffer, peaks: decoded.peaks, peak: decoded.peak, decoded: source };
  const channels = channelsOf(decoded.buffer);
  const peaks = decoded.peaks ?? (await mixedPeaksSliced(channels, inSlices));
  if (fills) return { id, buffer: decoded.buffer, peaks, peak: decoded.peak, decoded: source };
  const buffer = new AudioBuffer({ numberOfChannels: channels.length, length: Math.max(1, frames), sampleRate: rate });
  for (const [index, channel] of channels.entries()) {
    const { from, to } = landing(channel.length, frames, shift);
    await copyToChannelSliced(buffer, channel.subarray(from, Math.max(from, to)), index, from + shift);
  }
  return { id, buffer, peaks, peak: await peakOfSliced(channelsOf(buffer), inSlices), decoded: source };
}

/** The singers' audio, made once: it holds what it decoded between the reads it runs. */
export interface SingerAudioService {
  /**
   * Reads the singers' audio again whenever the singers, their sources, the lead's rate or the
   * song's length change in the store, until the returned function is called.
   */
  follow(store: StudioStore): () => void;
}

type SingerAudioReport = Pick<LiveState, 'singerAudio' | 'singerAudioLoading' | 'singerAudioError'>;

export function createSingerAudio(): SingerAudioService {
  // Decoded audio by rate and source, and the placed buffers by audio, offset and song length.
  const cache = new Map<string, Decoded>();
  const placed = new Map<string, SingerBuffer>();

  /** Every singer's buffer for the song, read or taken from what is held; null when no longer wanted. */
  const rebuild = async (singers: Described[], rate: number, songSeconds: number, current: () => boolean) => {
    const wanted = singers.filter((singer) => singer.assetId !== null);
    const keys = wanted.map((singer) => `${rate}:${singer.renderId ?? singer.assetId}`);
    const placeKeys = wanted.map((singer, index) => JSON.stringify([singer.id, keys[index], singer.offset, songSeconds]));
    // Every recording not decoded yet is fetched and read side by side: one after the other,
    // each waited on the back end's answer and the page's read in turn.
    // A singer's audio read before (its earlier render) is what a new render is read against.
    const before = new Map([...placed.values()].map((entry) => [entry.id, entry.decoded] as const));
    const missing = wanted.flatMap((singer, index) =>
      placed.has(placeKeys[index]!) || cache.has(keys[index]!) || keys.indexOf(keys[index]!) !== index
        ? []
        : [{ singer, key: keys[index]!, held: before.get(singer.id) ?? null }],
    );
    const decoded = await decodeAll(missing, rate, current).finally(endIdleWorkers);
    if (!current()) return null;
    decoded.forEach((entry, index) => cache.set(missing[index]!.key, entry));
    const buffers: SingerBuffer[] = [];
    for (const [index, singer] of wanted.entries()) {
      let made = placed.get(placeKeys[index]!);
      if (made === undefined) {
        made = await onTimeline(singer.id, singer.renderId ?? singer.assetId!, cache.get(keys[index]!)!, rate, songSeconds, singer.offset);
        // A newer set of singers took over while this one was placed: its own rebuild places them.
        if (!current()) return null;
        placed.set(placeKeys[index]!, made);
      }
      buffers.push(made);
    }
    // The report renders the studio and starts a play that waited: a task of its own, not the
    // tail of the last copy's slice.
    await nextTask();
    if (!current()) return null;
    const used = new Set(keys);
    const kept = new Set(placeKeys);
    for (const key of [...cache.keys()]) if (!used.has(key)) cache.delete(key);
    for (const key of [...placed.keys()]) if (!kept.has(key)) placed.delete(key);
    return buffers;
  };

  return {
    follow(store) {
      const report = (live: Partial<SingerAudioReport>) => store.dispatch({ type: 'live/reported', live });
      const keyOf = memoOn<string>();
      let key: string | null = null;
      let stopRead = () => {};
      const follow = () => {
        const state = store.getState();
        const tracks = selectSingers(state);
        const rate = selectLeadRecording(state)?.sampleRateHz ?? null;
        const songSeconds = selectSongSeconds(state);
        const source = selectPlaybackSource(state);
        const next = keyOf([tracks, rate, songSeconds, source], () => JSON.stringify([describeSingers(tracks, source), rate, songSeconds]));
        if (next === key) return;
        key = next;
        stopRead();
        const singers = JSON.parse(key)[0] as Described[];
        if (rate === null || singers.length === 0) {
          cache.clear();
          placed.clear();
          endIdleWorkers();
          report({ singerAudio: [], singerAudioLoading: false, singerAudioError: null });
          return;
        }
        let current = true;
        stopRead = () => {
          current = false;
        };
        // Loading from the change that brings the singers on: what waits for them (play, the
        // harmony voices) never sees them ready before their read has ended.
        report({ singerAudioLoading: true, singerAudioError: null });
        rebuild(singers, rate, songSeconds, () => current).then(
          (buffers) => {
            if (buffers !== null) report({ singerAudio: buffers, singerAudioLoading: false, singerAudioError: null });
          },
          (failure: unknown) => {
            if (current) report({ singerAudio: [], singerAudioLoading: false, singerAudioError: failureMessage(failure) });
          },
        );
      };
      const stop = store.subscribe(follow);
      follow();
      return () => {
        stop();
        stopRead();
      };
    },
  };
}
