// Song-length loops cut into consecutive pieces: a caller on the page's thread passes a slicer that
// lets the page draw between pieces, anything else one that runs the whole range at once.

/** Runs `work` over frames [0, count) in consecutive pieces, in order. */
export type FrameSlicer = (count: number, work: (from: number, to: number) => void) => Promise<void>;

export const inOneGo: FrameSlicer = async (count, work) => work(0, count);
