import { describe, expect, it } from 'vitest';
import { PIECE_FRAMES, copiesSliced, copySliced, setSliced } from './slices';

const wave = (frames: number) => Float32Array.from({ length: frames }, (_, i) => Math.sin(i / 5));

describe('copies in slices of the page time', () => {
  it.each([
    ['nothing', 0, 0, 0],
    ['a few frames', 7, 2, 6],
    ['exactly a piece', PIECE_FRAMES, 0, PIECE_FRAMES],
    ['several pieces and a bit, from inside', PIECE_FRAMES * 3 + 11, 5, PIECE_FRAMES * 3 + 4],
  ])('of %s give what slice and set give', async (_name, frames, start, end) => {
    const source = wave(frames);
    const copy = await copySliced(source, start, end);
    expect(copy).toEqual(source.slice(start, end));
    expect(copy.buffer).not.toBe(source.buffer);
    expect(await copySliced(source)).toEqual(source.slice());

    const target = new Float32Array(frames + 9).fill(-1);
    await setSliced(target, source.subarray(start, end), 9);
    const expected = new Float32Array(frames + 9).fill(-1);
    expected.set(source.subarray(start, end), 9);
    expect(target).toEqual(expected);
  });

  it('copies every channel, leaving the originals as they were', async () => {
    const channels = [wave(PIECE_FRAMES + 3), wave(12)];
    const copies = await copiesSliced(channels);
    expect(copies).toEqual(channels.map((channel) => channel.slice()));
    copies[0]![0] = 5;
    expect(channels[0]![0]).toBe(0);
  });
});
