// One full turn of the event loop, through its I/O phase: the poll phase lies between a timer and
// the immediate after it, whatever phase the caller runs in. Node's own timers, so a test's fake
// timers neither hold nor move it.
import { setImmediate, setTimeout } from 'node:timers/promises';

export async function nextTurn(): Promise<void> {
  await setTimeout(0);
  await setImmediate();
}
