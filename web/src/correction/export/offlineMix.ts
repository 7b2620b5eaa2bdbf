// The last mixing stage of a page-rendered export: the sources cut to the range, levelled, and
// run through the mix processor's effects in an offline context when effects are on.
import type { ExportEffects } from '../../domain/export/inputs';
import type { MixCommand } from '../../domain/mix';
import mixWorkletUrl from '../../playback/mix/mix.worklet.ts?worker&url';
import type { ExportOptions } from './formats';
import { mixGains, mixScale, type LevelSources } from './mixLevels';
import { copiesSliced, copySliced, setSliced } from '../../shell/slices';
import { EMPTY_RANGE, MIX_NO_BACKING } from './texts';
import { inRenderWindow } from './renderWindow';

/** The mix processor's module as a whole address: a frame made for a render resolves none of its own. */
function workletAddress(): string {
  return new URL(mixWorkletUrl, globalThis.document?.baseURI ?? globalThis.location?.href).href;
}

/** Silence rendered ahead of the sources when effects are on, so that they settle; cut away. */
const PRE_ROLL = 0.3;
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

export async function OfflineMix(sources: ExportSources, options: Pick<ExportOptions, 'instrumental' | 'effects' | 'range'>): Promise<MixedAudio> {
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
  const u = options.effects ? Math.round(PRE_ROLL * rate) : 0;
  const out = await inRenderWindow(async (scope) => {
    const context = new scope.OfflineAudioContext({ numberOfChannels: 2, length: s + u, sampleRate: rate });

    let vocalInput: AudioNode = context.destination;
    let backingInput: AudioNode = context.destination;
    if (options.effects) {
      await context.audioWorklet.addModule(workletAddress());
      const mixer = new scope.AudioWorkletNode(context, 'vocal-mix', {
        numberOfInputs: 2,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: 'explicit',
        processorOptions: { inactiveSpaceExport: inactiveSpaceExport(sources.effects) },
      });
      const effects: MixCommand = { type: 'effects', settings: sources.effects, ceiling: sources.ceiling };
      mixer.port.postMessage(effects);
      mixer.connect(context.destination);
      vocalInput = mixer;
      backingInput = mixer;
    }

    // Each song-length copy into the context's buffers is made in slices of the page's time; a
    // source shorter than the vocal leaves the buffer's silence after it. The samples are set into
    // the buffer's own arrays: handed to the browser instead, a source the export made for itself
    // would be held by the browser until a collection, and could not be given back after the mix.
    const play = async (channels: Float32Array[], gain: number, target: AudioNode, input: number) => {
      const buffer = context.createBuffer(channels.length, s, rate);
      for (const [index, channel] of channels.entries()) await setSliced(buffer.getChannelData(index), channel.subarray(0, s));
      const player = context.createBufferSource();
      player.buffer = buffer;
      const stage = context.createGain();
      stage.gain.value = gain;
      player.connect(stage);
      stage.connect(target, 0, input);
      player.start(u / rate);
    };
    const backingTarget = options.effects ? 1 : 0;
    await play(vocal, vocalGain, vocalInput, 0);
    if (singers !== null) await play(singers, k, vocalInput, 0);
    if (backing !== null) await play(backing, backingGain, backingInput, backingTarget);

    const rendered = await context.startRendering();
    // Copied out into the page's own arrays: the frame's buffers go with it.
    const mixed: Float32Array[] = [];
    for (const index of [0, 1]) mixed.push(await copySliced(rendered.getChannelData(index), u, u + s));
    return mixed;
  });
  return { channels: backing === null && singers === null && vocal.length === 1 ? [out[0]!] : out, sampleRate: rate };
}
