import { describe, expect, it } from 'vitest';
import { panMono } from '../../domain/harmony';
import { placeOnTimeline } from '../../song/timeline';
import { addInto, addPanned, addPlaced, panSinger, panSingerSliced, singerMixIn, withHarmonies } from './exportVoices';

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
    ['centre, a shorter voice', 0, 0.5, 700],
    ['hard left, a longer voice', -1, 1.3, 1500],
    ['part right, at a small gain', 0.37, 0.05, 1000],
  ])('adds a panned voice %s exactly as panning a copy and adding it would', (_name, pan, gain, length) => {
    let seed = 11;
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 1_073_741_824) - 1;
    const voice = Float32Array.from({ length }, random);
    const bus = () => [Float32Array.from({ length: 1000 }, random), Float32Array.from({ length: 1000 }, random)];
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
});
