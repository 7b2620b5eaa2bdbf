// One opened lead recording: its audio context at the lead's rate, the mix processor in it, the
// decoded sources and the nodes that play them now.
import type { Speed } from '../../domain/frame';
import type { NoteGainLaneNumber } from '../../domain/mix';
import type { BakedGainRegion } from '../../domain/noteGain/regions';
import type { PeakColumn } from '../../domain/audio/peaks';
import type { CommandRequest } from '../../shell';
import { readersAvailable, replyReader, type ReaderReply } from '../../shell/replyWorkers';
import { bufferOfRead, pieceSink, streamBuffer, StreamStopped, type StreamOptions } from '../../song/decodeAudio';
import type { MixProcessorHost } from '../MixProcessorHost';

interface Voice {
  source: AudioBufferSourceNode;
  gain: GainNode;
  buffer: AudioBuffer;
}

/** The lead source that fades out while a new render fades in. */
export interface Retiring {
  source: AudioBufferSourceNode;
  gain: GainNode;
  lane: NoteGainLaneNumber;
  base: readonly BakedGainRegion[];
  end: number;
}

/** A lead source read into one buffer padded to the song's length, with its peak and, where they were found, its block peaks (`decodeLead`). */
export interface Decoded {
  buffer: AudioBuffer;
  peak: number;
  blocks?: Float32Array;
}

/** A context made for the next recording before it opens, with the rate it was made for. */
let madeAhead: { rate: number | null; context: AudioContext } | null = null;

/**
 * Makes the context of a recording about to open (a session's lead, while the rest of the open is
 * read): making one holds the page's thread up to a tenth of a second, which the opened studio's
 * first render would otherwise wait behind. The recording opened next at that rate takes it.
 */
export function contextAhead(rate: number | null): void {
  if (typeof AudioContext === 'undefined') return;
  dropContextAhead();
  madeAhead = { rate, context: mixContext(rate) };
}

/** Closes a context made ahead that no recording took (an open that failed). */
export function dropContextAhead(): void {
  const ahead = madeAhead;
  madeAhead = null;
  if (ahead !== null) void ahead.context.close().catch(() => {});
}

/**
 * The live mix's context at the lead's rate, where the webview allows it: every track is read at
 * that rate and the output device's resampling is left to the webview. A rate it refuses gets its
 * own rate, and the tracks are then decoded (and resampled) by its decoder.
 */
function mixContext(rate: number | null): AudioContext {
  const ahead = madeAhead;
  if (ahead !== null && ahead.rate === rate) {
    madeAhead = null;
    return ahead.context;
  }
  if (rate !== null && Number.isFinite(rate) && rate > 0) {
    try {
      return new AudioContext({ sampleRate: rate });
    } catch {
      // below: the webview's own rate
    }
  }
  return new AudioContext();
}

export class EngineRecord {
  readonly context: AudioContext;
  host: MixProcessorHost | null = null;
  clickDelay: DelayNode;
  original: AudioBuffer | null = null;
  corrected: AudioBuffer | null = null;
  correctedId: string | null = null;
  /** The block peaks of `corrected` (`foldBlockPeaks`), when known. */
  correctedBlocks: Float32Array | null = null;
  /** The latest render of the lead being read (or read), which an ask for the same render takes over. */
  reading: { renderId: string; read: Promise<Decoded> } | null = null;
  peaks = { original: null as number | null, corrected: null as number | null };
  source: AudioBufferSourceNode | null = null;
  gain: GainNode | null = null;
  voiceLane: NoteGainLaneNumber = 0;
  voiceLevel = 1;
  noteGainBase: readonly BakedGainRegion[] = [];
  correctedBase: readonly BakedGainRegion[] = [];
  retiring: Retiring | null = null;
  pendingCorrected: { buffer: AudioBuffer; base: readonly BakedGainRegion[] } | null = null;
  offset = 0;
  started = 0;
  previewEnd: number | null = null;
  backingRaw: AudioBuffer | null = null;
  /** The backing and the original the backing was last prepared for. */
  backingFor?: { id: string | null; original: AudioBuffer | null };
  /** The bytes `backingRaw` was decoded from. */
  backingBytes: Uint8Array | null = null;
  backingBuffer: AudioBuffer | null = null;
  backingPeak = 0;
  backingSource: AudioBufferSourceNode | null = null;
  backingGain: GainNode | null = null;
  alignment = 0;
  backingLevel = 0;
  voices = new Map<string, Voice>();
  clickSource: AudioBufferSourceNode | null = null;
  clickGain: GainNode | null = null;
  clickBuffer: AudioBuffer | null = null;
  clickKey = '';
  closed = false;
  /** The listener that resumes the context inside the user's next gesture, while it is not running. */
  wake: (() => void) | null = null;
  /** The latest resume asked for inside a gesture; one asked for outside may never settle. */
  waking: Promise<void> | null = null;
  peakColumns: PeakColumn[] = [];
  backingColumns: PeakColumn[] = [];
  /** The corrected source plays (and no audition). */
  playingCorrected = false;

  constructor(readonly assetId: string, readonly duration: number, public speed: Speed, rate: number | null) {
    this.context = mixContext(rate);
    this.clickDelay = this.freshDelay(0);
  }

  freshDelay(latency: number): DelayNode {
    const delay = this.context.createDelay(5);
    delay.delayTime.value = Math.min(5, latency);
    delay.connect(this.context.destination);
    return delay;
  }
}

/** One lead source's command, sent for a worker to read (`elsewhere`) or read on the page's thread (`stream`). */
export interface LeadAsk {
  elsewhere(send: (request: CommandRequest) => Promise<ReaderReply>): Promise<ReaderReply>;
  stream(): Promise<ReadableStream<Uint8Array>>;
}

/**
 * Reads a lead source into one buffer padded to the song's length, with its peak; the read stops
 * as soon as `wanted` turns false. A worker fetches and reads it where the page has workers: a
 * song-length reply read on the page's thread held it for hundreds of milliseconds, and a new
 * render's audio waited behind the page's own work; the page copies each piece it sends. `reuse` may give up a buffer to be filled in
 * place; with `base`, a reply of the frames that changed is written over that render.
 */
export async function decodeLead(
  record: EngineRecord, ask: LeadAsk, wanted: () => boolean, reuse?: StreamOptions['reuse'], base?: StreamOptions['base'],
): Promise<Decoded> {
  const { context } = record;
  const options: StreamOptions = { frames: Math.ceil(record.duration * context.sampleRate), wanted, reuse, base };
  if (!readersAvailable()) return streamBuffer(context, await ask.stream(), options);
  const sink = pieceSink(context, options);
  let reply: ReaderReply;
  try {
    reply = await ask.elsewhere(replyReader({ kind: 'audio', sampleRate: context.sampleRate, changes: base !== undefined }, wanted, sink.take));
  } catch (failure) {
    // A read given up is reported as given up, whatever the command layer made of it.
    if (!wanted()) throw new StreamStopped();
    throw failure;
  }
  if (reply.kind !== 'channels' && reply.kind !== 'bytes' && reply.kind !== 'changes') throw new Error('The audio reply could not be read.');
  return bufferOfRead(context, reply, sink, options);
}

export function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
}

/** The record holds no running source any more. */
export function forgetSources(record: EngineRecord): void {
  record.source = null;
  record.gain = null;
  record.backingSource = null;
  record.backingGain = null;
  record.clickSource = null;
  record.clickGain = null;
  record.retiring = null;
  record.voices.clear();
}
