// The last mixing stage of a page-rendered export: the sources cut to the range, levelled, and
// run through the mix processor's effects in an offline context when effects are on.
import type { ExportEffects } from '../../domain/export/inputs';
import type { MixCommand } from '../../domain/mix';
import mixWorkletUrl from '../../playback/mix/mix.worklet.ts?worker&url';
import type { ExportOptions } from './formats';
import { mixGains, mixScale, type LevelSources } from './mixLevels';
import { breathe, copiesSliced } from '../../shell/slices';
import { release } from '../../shell/release';
import { EMPTY_RANGE, MIX_NO_BACKING } from './texts';
import { inRenderWindow, openRenderWindow, type RenderWindow } from './renderWindow';

/** The mix processor's module as a whole address: a frame made for a render resolves none of its own. */
function workletAddress(): string {
  return new URL(mixWorkletUrl, globalThis.document?.baseURI ?? globalThis.location?.href).href;
}

/** Silence rendered ahead of the sources when effects are on, so that they settle; cut away. */
const PRE_ROLL = 0.3;
/**
 * Frames of each piece a source is fed to the offline context in, a multiple of the render
 * quantum. A source fed whole is a song-length buffer of the browser's, which only the collector
 * frees, long after the export; fed through two pieces refilled while the render is suspended,
 * every source of a song of any length takes a few megabytes.
 */
export const SOURCE_PIECE_FRAMES = 1 << 18;
const RENDER_QUANTUM = 128;
export const CEILING = 0.98;

/** What the offline mix needs of an audio buffer. */
export interface AudioSource {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

export const DEFAULT_MIX_EFFECTS: ExportEffects = Object.freeze({ bypass: false, space: Object.freeze({ enabled: false }) });

export interface ExportSources extends LevelSources {
  vocal: AudioSource;
  backing: AudioSource | null;
  singers: AudioSource | null;
  effects: ExportEffects;
}

export interface MixedAudio {
  channels: Float32Array[];
  sampleRate: number;
}

/** Frames [start, end) of a range at a rate, within `length`; rounding half up. */
export function rangeFrames(range: ExportOptions['range'], rate: number, length: number): [number, number] {
  if (range === null) return [0, length];
  const start = Math.min(length, Math.max(0, Math.round(range.startSeconds * rate)));
  return [start, Math.max(start, Math.min(length, Math.round(range.endSeconds * rate)))];
}

/** The range of each channel: views, since the mix copies them into its buffers. */
function cut(source: AudioSource, range: ExportOptions['range'], rate: number): Float32Array[] {
  const [start, end] = rangeFrames(range, rate, source.length);
  return Array.from({ length: source.numberOfChannels }, (_, index) => source.getChannelData(index).subarray(start, end));
}

function inactiveSpaceExport(effects: ExportEffects): boolean {
  return effects.bypass === true || effects.space?.enabled !== true;
}

/**
 * The offline context of a mix, made while the export's chain renders are still on their way: its
 * frame made and the mix processor's module loaded, which otherwise the mix would wait for once
 * every source is ready.
 */
export interface PreparedMix {
  /** The shape it was made for: a mix of the cut vocal's frames at this rate, effects on or off. */
  readonly frames: number;
  readonly sampleRate: number;
  readonly effects: boolean;
  readonly scope: RenderWindow;
  /** The context with its module loaded; null when either failed, and the mix makes its own. */
  readonly context: Promise<OfflineAudioContext | null>;
  /** Removes its frame, whether a mix used it or not; a second call does nothing. */
  close(): void;
}

/** Starts making the context of a mix of `frames` (the cut vocal's) at `sampleRate`. */
export function prepareMix(frames: number, sampleRate: number, effects: boolean, page?: Document | null): PreparedMix {
  const window = openRenderWindow(page);
  const make = async () => {
    const context = new window.scope.OfflineAudioContext({ numberOfChannels: 2, length: frames + preRoll(effects, sampleRate), sampleRate });
    if (effects) await context.audioWorklet.addModule(workletAddress());
    return context;
  };
  return { frames, sampleRate, effects, scope: window.scope, context: make().catch(() => null), close: window.close };
}

function preRoll(effects: boolean, rate: number): number {
  return effects ? Math.round(PRE_ROLL * rate) : 0;
}

/** `prepared`, when given, is used if it fits the mix and closed once the mix is over either way. */
export async function OfflineMix(
  sources: ExportSources,
  options: Pick<ExportOptions, 'instrumental' | 'effects' | 'range'>,
  pieceFrames = SOURCE_PIECE_FRAMES,
  prepared: PreparedMix | null = null,
): Promise<MixedAudio> {
  try {
    return await mixSources(sources, options, pieceFrames, prepared);
  } finally {
    prepared?.close();
  }
}

async function mixSources(
  sources: ExportSources,
  options: Pick<ExportOptions, 'instrumental' | 'effects' | 'range'>,
  pieceFrames: number,
  prepared: PreparedMix | null,
): Promise<MixedAudio> {
  const rate = sources.vocal.sampleRate;
  if (options.instrumental && sources.backing === null) throw new Error(MIX_NO_BACKING);
  const vocal = cut(sources.vocal, options.range, rate);
  const backing = options.instrumental && sources.backing !== null ? cut(sources.backing, options.range, rate) : null;
  const singers = sources.singers === null ? null : cut(sources.singers, options.range, rate);
  const s = vocal[0]?.length ?? 0;
  if (s === 0) throw new Error(EMPTY_RANGE);
  if (backing === null && singers === null && !options.effects) return { channels: await copiesSliced(vocal), sampleRate: rate };

  const [vocalGain, backingGain] = mixGains(sources, options.instrumental);
  const k = mixScale(sources, options.instrumental);
  const u = preRoll(options.effects, rate);
  const render = async (scope: RenderWindow, made: OfflineAudioContext | null) => {
    const context = made ?? new scope.OfflineAudioContext({ numberOfChannels: 2, length: s + u, sampleRate: rate });

    let vocalInput: AudioNode = context.destination;
    let backingInput: AudioNode = context.destination;
    if (options.effects) {
      if (made === null) await context.audioWorklet.addModule(workletAddress());
      // The effects go with the processor's making: posted, they would reach it at whichever
      // block the render loop next reads its messages, or never.
      const effects: MixCommand = { type: 'effects', settings: sources.effects, ceiling: sources.ceiling };
      const mixer = new scope.AudioWorkletNode(context, 'vocal-mix', {
        numberOfInputs: 2,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: 'explicit',
        processorOptions: { inactiveSpaceExport: inactiveSpaceExport(sources.effects), effects },
      });
      mixer.connect(context.destination);
      vocalInput = mixer;
      backingInput = mixer;
    }

    // Each source plays from a buffer of two pieces, looped: while one piece plays, the one after
    // it is written into the other half at a suspension between them. A source shorter than the
    // vocal leaves silence after it.
    const feeds: Array<(piece: number) => void> = [];
    const play = (channels: Float32Array[], gain: number, target: AudioNode, input: number) => {
      const buffer = context.createBuffer(channels.length, Math.min(s, 2 * pieceFrames), rate);
      const feed = (piece: number) => {
        const from = piece * pieceFrames;
        const at = (piece % 2) * pieceFrames;
        const end = Math.min(at + pieceFrames, buffer.length);
        for (const [index, channel] of channels.entries()) {
          const part = channel.subarray(Math.min(from, s), Math.min(from + pieceFrames, s));
          const data = buffer.getChannelData(index);
          data.set(part, at);
          data.fill(0, at + part.length, end);
        }
      };
      feed(0);
      if (s > pieceFrames) feed(1);
      feeds.push(feed);
      const player = context.createBufferSource();
      player.buffer = buffer;
      player.loop = s > 2 * pieceFrames;
      const stage = context.createGain();
      stage.gain.value = gain;
      player.connect(stage);
      stage.connect(target, 0, input);
      player.start(u / rate);
    };
    const backingTarget = options.effects ? 1 : 0;
    play(vocal, vocalGain, vocalInput, 0);
    if (singers !== null) play(singers, k, vocalInput, 0);
    if (backing !== null) play(backing, backingGain, backingInput, backingTarget);
    // Piece n goes in once piece n - 2, whose half it takes, has played: halfway through piece n - 1.
    const failures: unknown[] = [];
    for (let piece = 2; piece * pieceFrames < s; piece += 1) {
      const frame = Math.floor((u + (piece - 1) * pieceFrames + pieceFrames / 2) / RENDER_QUANTUM) * RENDER_QUANTUM;
      void context.suspend(frame / rate).then(
        () => {
          try {
            for (const feed of feeds) feed(piece);
          } catch (failure) {
            failures.push(failure);
          }
          return context.resume();
        },
        (failure: unknown) => failures.push(failure),
      );
    }

    const rendered = await context.startRendering();
    // A piece that did not go in leaves the one before it playing again: never a mix to write.
    if (failures.length > 0) throw failures[0] instanceof Error ? failures[0] : new Error(String(failures[0]));
    // The mix is the rendered channels' stretch after the pre-roll, as views: a copy would be new
    // song-length memory, slow to touch the first time. Their buffers outlive the frame and go
    // to the encoder, which moves them to its worker.
    return [0, 1].map((index) => rendered.getChannelData(index).subarray(u, u + s));
  };
  const fits = prepared !== null && prepared.frames === s && prepared.sampleRate === rate && prepared.effects === options.effects;
  const made = fits ? await prepared.context : null;
  // A prepared context is there at once: without a break, making the sources' buffers would run
  // on in the task of the work before the mix.
  await breathe();
  const out = made !== null ? await render(prepared!.scope, made) : await inRenderWindow((scope) => render(scope, null));
  if (backing === null && singers === null && vocal.length === 1) {
    // A mono vocal alone: the other side is never used.
    releaseMix({ channels: [out[1]!], sampleRate: rate });
    return { channels: [out[0]!], sampleRate: rate };
  }
  return { channels: out, sampleRate: rate };
}

/**
 * Gives back the larger buffers a mix's channels are views into, once it is no longer used: a
 * rendered mix lies in the browser's buffers, which dropped would stay until the next collection.
 * A channel of its own buffer is left alone: a request it was handed over to may have moved it.
 */
export function releaseMix(mix: MixedAudio): void {
  const views = mix.channels.filter((channel) => channel.byteOffset > 0 || channel.byteLength < channel.buffer.byteLength);
  release(views.map((channel) => new Float32Array(channel.buffer)));
}
