// Placing audio on the song's timeline: a recording shifted by its start offset and cut or padded
// to the session's length.
import { fitLength } from '../domain/audio';
import type { FrameSlicer } from '../domain/audio/frameSlicer';
import { setSliced } from '../shell/slices';
import { channelsOf } from './decodeAudio';

/** The frames of a timeline of `lengthSeconds` at `rate`: ⌈length × rate⌉. */
export function timelineFrames(rate: number, lengthSeconds: number): number {
  return Math.max(0, Math.ceil(lengthSeconds * rate));
}

/** The input frames [from, to) that land on a timeline of `frames` frames when shifted by `shift`. */
export function landing(inputLength: number, frames: number, shift: number): { from: number; to: number } {
  return { from: Math.max(0, -shift), to: Math.min(inputLength, frames - shift) };
}

/**
 * ⌈length × rate⌉ frames per channel holding the input shifted by round(offset × rate) frames
 * (a negative shift drops the input's beginning), silence elsewhere.
 */
export function placeOnTimeline(
  channels: readonly Float32Array[],
  rate: number,
  lengthSeconds: number,
  offsetSeconds: number,
): Float32Array[] {
  const frames = timelineFrames(rate, lengthSeconds);
  const shift = Math.round(offsetSeconds * rate);
  return channels.map((input) => {
    const out = new Float32Array(frames);
    const { from, to } = landing(input.length, frames, shift);
    if (to > from) out.set(input.subarray(from, to), from + shift);
    return out;
  });
}

/**
 * `frames` frames per channel holding the input shifted by `shift` frames, silence elsewhere, as
 * `placeOnTimeline` lays it, copied in slices of the page's time.
 */
export async function placeSliced(channels: readonly Float32Array[], frames: number, shift: number): Promise<Float32Array[]> {
  const placed: Float32Array[] = [];
  for (const input of channels) {
    const out = new Float32Array(frames);
    const { from, to } = landing(input.length, frames, shift);
    if (to > from) await setSliced(out, input.subarray(from, to), from + shift);
    placed.push(out);
  }
  return placed;
}

/**
 * Backing channels shifted by round(offset × rate) frames onto a reference of `frames` frames at
 * the same rate.
 */
export function alignChannels(
  channels: readonly Float32Array[],
  rate: number,
  frames: number,
  offsetSeconds: number,
): Float32Array[] {
  // ⌈(frames ÷ rate) × rate⌉ can come out a frame long through rounding; the reference's length
  // is what counts.
  return placeOnTimeline(channels, rate, frames / rate, offsetSeconds).map((channel) => fitLength(channel, frames));
}

/**
 * The backing shifted by round(offset × rate) frames on the reference's timeline: the backing's
 * channel count, the reference's length and rate.
 */
export function alignBacking(backing: AudioBuffer, reference: AudioBuffer, offsetSeconds: number): AudioBuffer {
  if (alreadyInPlace(backing, reference, offsetSeconds)) return backing;
  const source = channelsOf(backing);
  const channels = alignChannels(source, reference.sampleRate, reference.length, offsetSeconds);
  const aligned = new AudioBuffer({
    numberOfChannels: backing.numberOfChannels,
    length: Math.max(1, reference.length),
    sampleRate: reference.sampleRate,
  });
  channels.forEach((channel, index) => aligned.copyToChannel(channel as Float32Array<ArrayBuffer>, index));
  return aligned;
}


// A backing already in place plays as it is: the aligned copy would be a second song-sized buffer.
function alreadyInPlace(backing: AudioBuffer, reference: AudioBuffer, offsetSeconds: number): boolean {
  const shift = Math.round(offsetSeconds * reference.sampleRate);
  return shift === 0 && backing.length === reference.length && backing.sampleRate === reference.sampleRate;
}

/**
 * `alignBacking`, copied in the pieces `slices` cuts straight into the aligned buffer's channels
 * (the frames `alignChannels` gives).
 */
export async function alignBackingSliced(backing: AudioBuffer, reference: AudioBuffer, offsetSeconds: number, slices: FrameSlicer): Promise<AudioBuffer> {
  if (alreadyInPlace(backing, reference, offsetSeconds)) return backing;
  const frames = reference.length;
  const shift = Math.round(offsetSeconds * reference.sampleRate);
  const aligned = new AudioBuffer({ numberOfChannels: backing.numberOfChannels, length: Math.max(1, frames), sampleRate: reference.sampleRate });
  const source = channelsOf(backing);
  for (const [index, input] of source.entries()) {
    const { from, to } = landing(input.length, frames, shift);
    const target = aligned.getChannelData(index);
    if (to > from) await slices(to - from, (start, end) => target.set(input.subarray(from + start, from + end), from + shift + start));
  }
  return aligned;
}
