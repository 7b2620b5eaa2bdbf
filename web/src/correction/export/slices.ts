// Song-length work on the page's own thread, done in slices: between slices the page draws and
// answers the user, and the requests the export has made go out. The work done is the same, in the
// same order, sample for sample.

/** How long one slice may hold the page's thread. */
const SLICE_MS = 25;
/** Frames of work between looks at the clock. */
export const PIECE_FRAMES = 1 << 16;

let sliceStarted = -Infinity;

/** Resolves in a task of its own: a timer would wait up to a second in a hidden window. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Lets the page have its thread once the running slice has taken its time. */
export async function breathe(): Promise<void> {
  if (performance.now() - sliceStarted < SLICE_MS) return;
  await nextTask();
  sliceStarted = performance.now();
}

/** `work` over frames [0, count), a piece at a time, letting the page have its thread between slices. */
export async function inSlices(count: number, work: (from: number, to: number) => void): Promise<void> {
  for (let from = 0; from < count; from += PIECE_FRAMES) {
    await breathe();
    work(from, Math.min(count, from + PIECE_FRAMES));
  }
}
