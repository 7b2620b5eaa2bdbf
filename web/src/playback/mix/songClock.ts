// The song's timeline as the audio thread sees it: where in the song a context time falls while
// the transport runs, with the loop wrapped in. The page and the processor read one definition.
import type { ClockLoop, SongClock } from '../../domain/mix';

export type { SongClock };

export const STOPPED_CLOCK: SongClock = Object.freeze({ running: false, when: 0, offset: 0, speed: 1, loop: null });

/** The song position at context time t, whether or not the clock runs. */
export function clockPosition(clock: SongClock, time: number): number {
  const position = clock.offset + Math.max(0, time - clock.when) * clock.speed;
  const loop = clock.loop;
  if (loop === null || position < loop.endSeconds) return position;
  const length = loop.endSeconds - loop.startSeconds;
  if (!(length > 0)) return position;
  const phase = (position - loop.startSeconds) % length;
  return loop.startSeconds + (phase < 0 ? phase + length : phase);
}

/** The song position at context time t while the clock runs, else -1. */
export function songAt(clock: SongClock, time: number): number {
  return clock.running ? clockPosition(clock, time) : -1;
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** A clock from a message; each malformed field takes the stopped clock's value. */
export function readClock(value: unknown): SongClock {
  if (typeof value !== 'object' || value === null) return { ...STOPPED_CLOCK };
  const record = value as Record<string, unknown>;
  const speed = finiteOr(record.speed, 1);
  let loop: ClockLoop | null = null;
  const rawLoop = record.loop as Record<string, unknown> | null | undefined;
  if (typeof rawLoop === 'object' && rawLoop !== null) {
    const start = finiteOr(rawLoop.startSeconds, Number.NaN);
    const end = finiteOr(rawLoop.endSeconds, Number.NaN);
    if (end > start) loop = { startSeconds: start, endSeconds: end };
  }
  return {
    running: record.running === true,
    when: finiteOr(record.when, 0),
    offset: finiteOr(record.offset, 0),
    speed: speed > 0 ? speed : 1,
    loop,
  };
}
