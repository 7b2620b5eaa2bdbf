// The extra voices of an export: the singers panned onto a stereo bus, each through its chain where
// one is active, the harmony voices summed beside the lead for the mix levels, and the singer bus
// mixed into a sidechain key. Chain renders come in as a function; the rest is buffer arithmetic.
// The harmony bus itself is the one playback's module sums (`sumHarmonyBus`).
import { singerChainKey, type ChainKey, type PluginChain } from '../../domain/chain';
import { addBothSides, panGains, panMono } from '../../domain/harmony';
import { addsInBlocks } from '../../domain/audio/frameSlicer';
import { breathe, inSlices, PIECE_FRAMES, setSliced } from '../../shell/slices';
import { release } from '../../shell/release';
import { peakSliced } from './mixLevels';

/**
 * A stereo recording by balance: each side keeps unit gain until the pan leans away from it, so a
 * centred singer sounds as recorded.
 */
function panBalance(left: Float32Array, right: Float32Array, pan: number): [Float32Array, Float32Array] {
  const [leftGain, rightGain] = balanceGains(pan);
  const outLeft = new Float32Array(left.length);
  const outRight = new Float32Array(right.length);
  for (let k = 0; k < left.length; k += 1) outLeft[k] = left[k]! * leftGain;
  for (let k = 0; k < right.length; k += 1) outRight[k] = right[k]! * rightGain;
  return [outLeft, outRight];
}

function balanceGains(pan: number): [number, number] {
  const p = Math.min(1, Math.max(-1, pan));
  return [Math.cos((Math.max(0, p) * Math.PI) / 2), Math.cos((Math.max(0, -p) * Math.PI) / 2)];
}

/** A singer at unit gain on the stereo bus: a stereo recording by balance, a mono one by equal power. */
export function panSinger(channels: readonly Float32Array[], pan: number): [Float32Array, Float32Array] {
  const first = channels[0] ?? new Float32Array(0);
  return channels.length >= 2 ? panBalance(first, channels[1]!, pan) : panMono(first, pan);
}

/**
 * `panSinger`, sample for sample, in slices of the page's time. With `frames`, of the singer as
 * `placeSliced` lays it on a timeline of that many frames, `shift` frames in: the same samples,
 * without the placed copy in between.
 */
export async function panSingerSliced(
  channels: readonly Float32Array[],
  pan: number,
  frames?: number,
  shift = 0,
): Promise<[Float32Array, Float32Array]> {
  const left = channels[0] ?? new Float32Array(0);
  const right = channels.length >= 2 ? channels[1]! : left;
  const gains = channels.length >= 2 ? balanceGains(pan) : panGains(pan);
  // Each side's source frames [from, to) land at [from + shift, to + shift) of its output.
  const sides = [left, right].map((source, index) => {
    const out = new Float32Array(frames ?? source.length);
    const from = Math.max(0, -shift);
    return { source, out, from, to: Math.max(from, Math.min(source.length, out.length - shift)), gain: gains[index]! };
  });
  await inSlices(Math.max(...sides.map(({ from, to }) => to - from)), (start, end) => {
    for (const { source, out, from, to, gain } of sides) {
      const last = Math.min(to, from + end);
      for (let k = from + start; k < last; k += 1) out[k + shift] = source[k]! * gain;
    }
  });
  return [sides[0]!.out, sides[1]!.out];
}

/**
 * Adds channels times a gain into a target, channel by channel (a mono source feeds every side),
 * over frames [from, to) of the target.
 */
export function addInto(target: readonly Float32Array[], channels: readonly Float32Array[], gain: number, from = 0, to = Infinity): void {
  if (channels.length === 0) return;
  target.forEach((out, index) => {
    const source = channels[index] ?? channels[0]!;
    const count = Math.min(out.length, source.length, to);
    for (let k = from; k < count; k += 1) out[k] = out[k]! + source[k]! * gain;
  });
}

/** `addInto` over the whole target, in slices of the page's time. */
export function addIntoSliced(target: readonly Float32Array[], channels: readonly Float32Array[], gain: number): Promise<void> {
  return inSlices(target[0]?.length ?? 0, (from, to) => addInto(target, channels, gain, from, to));
}

/**
 * Adds a mono source panned by equal power, times a gain, into two channels: what `panMono` and
 * `addInto` give, sample for sample, without the song-length panned copy in between. Over frames
 * [from, to) of the target.
 */
export function addPanned(target: readonly Float32Array[], samples: Float32Array, pan: number, gain: number, from = 0, to = Infinity): void {
  addBothSides(target, samples, panGains(pan), gain, 0, from, to);
}

/**
 * Two channels of a buffer, `length` frames long (cut, or padded with silence): its own two, or
 * its first twice; copies made in slices of the page's time, so the buffer stays as it was.
 */
export async function stereoCopy(channels: readonly Float32Array[], length: number): Promise<[Float32Array, Float32Array]> {
  const first = channels[0] ?? new Float32Array(0);
  const copy = async (source: Float32Array) => {
    const out = new Float32Array(length);
    await setSliced(out, source.subarray(0, length));
    return out;
  };
  return [await copy(first), await copy(channels[1] ?? first)];
}

/** A buffer with the singer bus times `k` added, as two channels; unchanged without a bus. */
export async function singerMixIn(channels: readonly Float32Array[], bus: readonly Float32Array[] | null, k: number): Promise<Float32Array[]> {
  if (bus === null) return [...channels];
  const out = await stereoCopy(channels, channels[0]?.length ?? 0);
  await addIntoSliced(out, bus, k);
  return out;
}

interface PannedVoice {
  samples: Float32Array;
  pan: number;
  gain: number;
}

/**
 * The lead with the harmony voices beside it: two channels of the lead's length, each voice panned
 * by equal power at its gain over the shorter of the two lengths. Without voices, the lead itself.
 */
export async function withHarmonies(lead: readonly Float32Array[], voices: readonly PannedVoice[]): Promise<Float32Array[]> {
  if (voices.length === 0) return [...lead];
  const out = await stereoCopy(lead, lead[0]?.length ?? 0);
  // Every voice over one piece of the song before the next piece: each sample still adds the
  // voices in their order.
  await inSlices(out[0]!.length, (from, to) => {
    for (const voice of voices) addPanned(out, voice.samples, voice.pan, voice.gain, from, to);
  });
  return out;
}

/**
 * The largest absolute sample of `withHarmonies(lead, voices)`: the same sums, made a piece at a
 * time in one piece's buffer, so that the levels need no song-length stereo copy of the lead.
 */
export async function withHarmoniesPeak(lead: readonly Float32Array[], voices: readonly PannedVoice[]): Promise<number> {
  if (voices.length === 0) return peakSliced(lead);
  const first = lead[0] ?? new Float32Array(0);
  const sides = [first, lead[1] ?? first];
  const pieces = [new Float32Array(PIECE_FRAMES), new Float32Array(PIECE_FRAMES)];
  const gains = voices.map(({ pan }) => panGains(pan));
  let peak = 0;
  await inSlices(first.length, (from, to) => {
    const sums = pieces.map((piece) => piece.subarray(0, to - from));
    sides.forEach((source, index) => {
      sums[index]!.fill(0);
      sums[index]!.set(source.subarray(from, Math.min(to, source.length)));
    });
    voices.forEach(({ samples, gain }, index) => addBothSides(sums, samples, gains[index]!, gain, -from, 0, to - from));
    for (const side of sums) {
      for (let k = 0; k < side.length; k += 1) {
        const value = Math.abs(side[k]!);
        if (value > peak) peak = value;
      }
    }
  });
  return peak;
}

/** Audio through a chain, hearing the sidechain key its source names; the decoded channels. */
export type ChainRun = (chain: PluginChain, key: ChainKey, channels: readonly Float32Array[]) => Promise<Float32Array[]>;

export interface BusSinger {
  id: string;
  name: string;
  /** The decoded recording, starting `shift` frames into the session timeline. */
  channels: readonly Float32Array[];
  shift: number;
  pan: number;
  /**
   * The singer on the session timeline, panned at unit gain, for its chain: made when the bus
   * takes the singer, so that only one singer's song-length stereo copy exists at a time.
   */
  panned(): Promise<Float32Array[]>;
  gain: number;
}

/**
 * Adds a singer placed on the timeline and panned (`panSinger`), times its gain, into the bus:
 * sample for sample what adding the placed and panned copy gives, without making it. Over frames
 * [from, to) of the bus.
 */
export function addPlaced(
  bus: readonly Float32Array[],
  { channels, shift, pan, gain }: Pick<BusSinger, 'channels' | 'shift' | 'pan' | 'gain'>,
  from = 0,
  to = Infinity,
): void {
  if (channels.length === 0) return;
  if (channels.length === 1) {
    addBothSides(bus, channels[0]!, panGains(pan), gain, shift, from, to);
    return;
  }
  const gains = balanceGains(pan);
  bus.forEach((out, side) => {
    const source = channels[side] ?? channels[0]!;
    const sideGain = gains[side] ?? 0;
    const end = Math.min(source.length, out.length - shift, to - shift);
    for (let k = Math.max(0, -shift, from - shift); k < end; k += 1) out[k + shift] = out[k + shift]! + Math.fround(source[k]! * sideGain) * gain;
  });
}

/** The singers' stereo bus of `frames`: each one through its own chain, if active, at its level. */
export async function singerBus(
  singers: readonly BusSinger[],
  frames: number,
  chains: ReadonlyMap<ChainKey, PluginChain>,
  run: ChainRun,
  onChain: (name: string) => void,
): Promise<Float32Array[]> {
  let bus: Float32Array[] | null = null;
  const made = () => (bus ??= [new Float32Array(frames), new Float32Array(frames)]);
  // Singers without a chain wait for the next one through a chain, or the end: a run of them is
  // added in one pass over the song.
  let placed: BusSinger[] = [];
  const addPlacedRun = async () => {
    const target = made();
    const adds = placed.map((singer) => (from: number, to: number) => addPlaced(target, singer, from, to));
    placed = [];
    if (adds.length > 0) await inSlices(frames, (from, to) => addsInBlocks(from, to, adds));
  };
  for (const singer of singers) {
    const key = singerChainKey(singer.id);
    const chain = chains.get(key);
    if (chain === undefined) {
      placed.push(singer);
      continue;
    }
    if (placed.length > 0) await addPlacedRun();
    onChain(singer.name);
    // Placing and panning a copy of the singer is song-length work: a slice of the page's time.
    await breathe();
    const rendered = await run(chain, key, await singer.panned());
    if (bus === null && ownStereo(rendered, frames)) {
      // The first audio on the bus: its render times the gain, added to silence, becomes the bus in
      // place, and a song-length pair of new arrays is never made. The silence is still added: a
      // zero that comes out negative stays as the sum with silence makes it.
      const [left, right] = rendered;
      await inSlices(frames, (from, to) => {
        for (let k = from; k < to; k += 1) {
          left[k] = 0 + left[k]! * singer.gain;
          right[k] = 0 + right[k]! * singer.gain;
        }
      });
      bus = [left, right];
      continue;
    }
    await addIntoSliced(made(), rendered, singer.gain);
    // The render is on the bus: its song-length arrays go now, not at the next collection.
    release(rendered);
  }
  await addPlacedRun();
  return made();
}

/** Two arrays of their own, `frames` long: a render the bus may be made of. */
function ownStereo(channels: readonly Float32Array[], frames: number): channels is [Float32Array, Float32Array] {
  const [left, right] = channels;
  return channels.length === 2 && left !== undefined && right !== undefined && left.buffer !== right.buffer && left.length === frames && right.length === frames;
}
