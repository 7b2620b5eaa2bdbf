// Song-length loops cut into consecutive pieces: a caller on the page's thread passes a slicer that
// lets the page draw between pieces, anything else one that runs the whole range at once.

/** Runs `work` over frames [0, count) in consecutive pieces, in order. */
export type FrameSlicer = (count: number, work: (from: number, to: number) => void) => Promise<void>;

export const inOneGo: FrameSlicer = async (count, work) => work(0, count);

/**
 * Frames of a block in which several sources are added into the same stretch of a song-length
 * sum, one after another: the stretch stays in the processor's cache for all of them, where
 * adding each source over the whole song reads and writes the sum from memory once per source.
 */
const BLOCK_FRAMES = 4096;

/**
 * Runs each of `adds` over frames [from, to) block by block: every add over a block before the
 * next block. Every frame still gets the adds in their order, so the sums come out as whole-range
 * adds one after another make them.
 */
export function addsInBlocks(from: number, to: number, adds: readonly ((from: number, to: number) => void)[]): void {
  for (let start = from; start < to; start += BLOCK_FRAMES) {
    const end = Math.min(to, start + BLOCK_FRAMES);
    for (const add of adds) add(start, end);
  }
}
