// Song-length work on the page's own thread, done in slices: between slices the page draws and
// answers the user, and the requests already made go out. The work done is the same, in the same
// order, sample for sample.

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

/** `target.set(source, offset)`, a piece at a time. */
export function setSliced(target: Float32Array, source: Float32Array, offset = 0): Promise<void> {
  return inSlices(source.length, (from, to) => target.set(source.subarray(from, to), offset + from));
}

/** `buffer.copyToChannel(source, channel, offset)`, a piece at a time. */
export function copyToChannelSliced(buffer: AudioBuffer, source: Float32Array, channel: number, offset = 0): Promise<void> {
  return inSlices(source.length, (from, to) => buffer.copyToChannel(source.subarray(from, to) as Float32Array<ArrayBuffer>, channel, offset + from));
}

/** `source.slice(start, end)` for a range inside the source, a piece at a time. */
export async function copySliced(source: Float32Array, start = 0, end = source.length): Promise<Float32Array> {
  const part = source.subarray(start, end);
  const copy = new Float32Array(part.length);
  await setSliced(copy, part);
  return copy;
}

/** Copies of the channels, each made a piece at a time. */
export async function copiesSliced(channels: readonly Float32Array[]): Promise<Float32Array[]> {
  const copies: Float32Array[] = [];
  for (const channel of channels) copies.push(await copySliced(channel));
  return copies;
}
