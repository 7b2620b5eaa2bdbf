// One opened lead recording: its audio context at the lead's rate, the mix processor in it, the
// decoded sources and the nodes that play them now.
import type { Speed } from '../../domain/frame';
import type { NoteGainLaneNumber } from '../../domain/mix';
import type { BakedGainRegion } from '../../domain/noteGain/regions';
import type { PeakColumn } from '../../domain/audio/peaks';
import { streamBuffer, type StreamOptions } from '../../song/decodeAudio';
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

/**
 * A lead source read as its bytes arrive straight into one buffer padded to the song's length,
 * with its peak; the read stops as soon as `wanted` turns false. `reuse` may give up a buffer to
 * be filled in place.
 */
export interface Decoded {
  buffer: AudioBuffer;
  peak: number;
}

/**
 * The live mix's context at the lead's rate, where the webview allows it: every track is read at
 * that rate and the output device's resampling is left to the webview. A rate it refuses gets its
 * own rate, and the tracks are then decoded (and resampled) by its decoder.
 */
function mixContext(rate: number | null): AudioContext {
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

export function decodeLead(
  record: EngineRecord, stream: ReadableStream<Uint8Array>, wanted: () => boolean, reuse?: StreamOptions['reuse'], base?: StreamOptions['base'],
): Promise<Decoded> {
  return streamBuffer(record.context, stream, { frames: Math.ceil(record.duration * record.context.sampleRate), wanted, reuse, base });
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
