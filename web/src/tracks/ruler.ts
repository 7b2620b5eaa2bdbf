// The tracks page's time ruler: one tick step for the whole song, at most ten steps long.

const STEPS = [5, 10, 15, 30, 60, 120];
const LONG_STEP = 300;

export function tickStep(songSeconds: number): number {
  return STEPS.find((step) => songSeconds / step <= 10) ?? LONG_STEP;
}

/** Tick times from 0 up to the song's end. */
export function rulerTicks(songSeconds: number): number[] {
  if (!(songSeconds > 0)) return [];
  const step = tickStep(songSeconds);
  const ticks: number[] = [];
  for (let t = 0; t <= songSeconds + 1e-9; t += step) ticks.push(t);
  return ticks;
}
