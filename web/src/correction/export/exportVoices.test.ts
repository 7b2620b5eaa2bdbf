import { describe, expect, it } from 'vitest';
import { panMono } from '../../domain/harmony';
import { placeOnTimeline, placeSliced } from '../../song/timeline';
import { peakSliced } from './mixLevels';
import { addInto, addPanned, addPlaced, panSinger, panSingerSliced, singerBus, singerMixIn, withHarmonies, withHarmoniesPeak, type BusSinger } from './exportVoices';

const at = (channels: readonly Float32Array[], index = 0) => channels.map((channel) => Math.round(channel[index]! * 1e4) / 1e4);

describe('voice panning', () => {
  it.each([
    ['stereo, centre', 2, 0, [1, 0.5]],
    ['stereo, hard right keeps the right side whole', 2, 1, [0, 0.5]],
    ['stereo, half left', 2, -0.5, [1, 0.3536]],
    ['mono, centre', 1, 0, [0.7071, 0.7071]],
    ['mono, hard left', 1, -1, [1, 0]],
    ['mono, beyond the range', 1, 3, [0, 1]],
  ])('pans a %s singer', (_name, count, pan, expected) => {
    const channels = [new Float32Array([1]), new Float32Array([0.5])].slice(0, count);
    expect(at(panSinger(channels, pan))).toEqual(expected);
  });

  // Longer than one piece of the slices, with a second channel shorter than the first.
  it.each([
    ['mono', 1, 0.3],
    ['stereo', 2, -0.6],
    ['stereo, hard right', 2, 1],
  ])('pans a %s singer in slices exactly as at once', async (_name, count, pan) => {
    let seed = 17;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const channels = Array.from({ length: count }, (_, c) => Float32Array.from({ length: 70_000 - c * 5_000 }, random));
    expect(await panSingerSliced(channels, pan)).toEqual(panSinger(channels, pan));
  });

  // Placed later, earlier (its beginning cut) and past the timeline's end, mono and stereo.
  it.each([
    ['mono, later', 1, 0.3, 200_000, 12_345],
    ['stereo, earlier', 2, -0.6, 100_000, -7_000],
    ['stereo, running past the end', 2, 0.25, 80_000, 40_000],
    ['mono, wholly past the end', 1, 0, 1_000, 5_000],
  ])('pans a %s singer placed on the timeline exactly as placing it and then panning it', async (_name, count, pan, frames, shift) => {
    let seed = 5;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const channels = Array.from({ length: count }, (_, c) => Float32Array.from({ length: 70_000 - c * 5_000 }, random));
    const placed = await placeSliced(channels, frames, shift);
    expect(await panSingerSliced(channels, pan, frames, shift)).toEqual(panSinger(placed, pan));
  });

  // Longer than a piece of the slices; voices shorter and longer than the lead, a right side shorter
  // than the left, a NaN and a loud sample only one side holds.
  it.each([
    ['a mono lead', 1, [[70_000, -0.3, 0.8], [150_000, 0.6, 1.3]]],
    ['a stereo lead with a short right side', 2, [[90_000, -1, 0.5], [140_000, 0.2, 0.9], [10, 1, 2]]],
    ['no voices', 2, []],
  ])('finds the peak of %s with the voices beside it, exactly as the whole sum gives it', async (_name, count, shapes) => {
    let seed = 29;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const lead = Array.from({ length: count }, (_, c) => Float32Array.from({ length: 140_000 - c * 30_000 }, random));
    const voices = (shapes as [number, number, number][]).map(([length, pan, gain]) => ({ samples: Float32Array.from({ length }, random), pan, gain }));
    if (voices.length > 0) voices[0]!.samples[5] = Number.NaN;
    if (count === 2) lead[1]![100_001] = 3.75;
    const peak = await withHarmoniesPeak(lead, voices);
    expect(peak).toBe(await peakSliced(await withHarmonies(lead, voices)));
    expect(peak).toBeGreaterThan(count === 2 ? 3 : 1);
  });

  it('adds harmony voices beside a mono lead over the shorter length, leaving the lead as it was', async () => {
    const lead = [new Float32Array([0.5, 0.5, 0.5])];
    const out = await withHarmonies(lead, [
      { samples: new Float32Array([1, 1]), pan: -1, gain: 0.5 },
      { samples: new Float32Array([1, 1, 1, 1]), pan: 1, gain: 1 },
    ]);
    expect([at(out, 0), at(out, 2), out[0]!.length]).toEqual([[1, 1.5], [0.5, 1.5], 3]);
    expect(Array.from(lead[0]!)).toEqual([0.5, 0.5, 0.5]);
    expect(await withHarmonies(lead, [])).toEqual(lead);
  });

  it.each([
    ['centre, a shorter voice', 0, 0.5, 700, 1000],
    ['hard left, a longer voice', -1, 1.3, 1500, 1000],
    ['part right, at a small gain', 0.37, 0.05, 1000, 1000],
    ['part left, into a shorter right side', -0.2, 0.7, 1000, 600],
  ])('adds a panned voice %s exactly as panning a copy and adding it would', (_name, pan, gain, length, right) => {
    let seed = 11;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const voice = Float32Array.from({ length }, random);
    const bus = () => [Float32Array.from({ length: 1000 }, random), Float32Array.from({ length: right }, random)];
    const fused = bus();
    const copied = fused.map((channel) => channel.slice());
    addPanned(fused, voice, pan, gain);
    addInto(copied, panMono(voice, pan), gain);
    expect(fused).toEqual(copied);
  });

  it.each([
    ['a mono singer, late, part left', 1, 250, -0.4, 0.5],
    ['a stereo singer, early, part right', 2, -300, 0.6, 1.2],
    ['a stereo singer past the end', 2, 900, 0, 1],
    ['a mono singer starting with the song, longer than it', 1, 0, 1, 0.8],
  ])('adds %s exactly as placing, panning and adding a copy would', (_name, count, shift, pan, gain) => {
    let seed = 5;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const rate = 1000;
    const channels = Array.from({ length: count }, () => Float32Array.from({ length: 1200 }, random));
    const fused = [Float32Array.from({ length: 1000 }, random), Float32Array.from({ length: 1000 }, random)];
    const copied = fused.map((channel) => channel.slice());
    addPlaced(fused, { channels, shift, pan, gain });
    addInto(copied, panSinger(placeOnTimeline(channels, rate, 1, shift / rate), pan), gain);
    expect(fused).toEqual(copied);
  });

  it('mixes the singer bus into a key at the scale, or keeps the buffer without one', async () => {
    const mono = [new Float32Array([0.2, 0.2])];
    const bus = [new Float32Array([1, 1]), new Float32Array([0.5, 0.5])];
    expect(at(await singerMixIn(mono, bus, 0.5))).toEqual([0.7, 0.45]);
    expect(await singerMixIn(mono, null, 0.5)).toEqual(mono);
  });

  // The first singer on the bus through a chain: its render becomes the bus, with the very samples
  // adding it to silence gives (a negative zero comes out positive); after another singer, the
  // render is added to the bus.
  it.each([
    ['first, its render becomes the bus', ['s1', 's2', 's3'], true],
    ['after a singer without one, it is added', ['s2', 's1', 's3'], false],
  ])('makes the singer bus with a chained singer %s', async (_name, order, becomesBus) => {
    const frames = 5;
    const returned: Float32Array[][] = [];
    const singers = order.map((id): BusSinger => ({
      id, name: id, shift: 1, pan: 0.2, gain: 0.5,
      channels: [new Float32Array([0.25, -0.5, 1, 0.75])],
      panned: async () => [new Float32Array([-0, 0.3, -0.6, 1, 0.1]), new Float32Array([0.2, -0, 0.4, -1, 0.9])],
    }));
    // The render of a chain that changes nothing: a copy of what it was sent.
    const run = async (_chain: unknown, _key: unknown, channels: readonly Float32Array[]) => {
      returned.push(channels.map((channel) => channel.slice()));
      return returned.at(-1)!;
    };
    const expected = [new Float32Array(frames), new Float32Array(frames)];
    for (const each of singers) {
      if (each.id === 's1') addInto(expected, await each.panned(), each.gain);
      else addPlaced(expected, each);
    }
    const bus = await singerBus(singers, frames, new Map([['singer:s1', {} as never]]), run, () => {});
    expect(bus).toEqual(expected);
    expect(Object.is(bus[0]![0], 0)).toBe(true);
    expect(bus[0] === returned[0]![0]).toBe(becomesBus);
  });
});
