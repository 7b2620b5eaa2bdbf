// The back end's helper processes as a bench sees them in /proc: each one's start and end.
import { readFileSync, readdirSync } from 'node:fs';

/** The processes `pid` started that still run, as /proc lists a process's children. */
export function childrenOf(pid) {
  const found = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list !== '') found.push(...list.split(' ').map(Number));
    }
  } catch {
    // the process ended
  }
  return found;
}

/**
 * Watches `pid`'s children every few milliseconds: each one's start and end on performance.now().
 * `tick` runs at each look as well.
 */
export function watchChildren(pid, tick = () => {}) {
  const seen = new Map();
  const timer = setInterval(() => {
    const now = performance.now();
    const alive = new Set(childrenOf(pid));
    for (const child of alive) if (!seen.has(child)) seen.set(child, { start: now, end: null });
    for (const [child, span] of seen) if (span.end === null && !alive.has(child)) span.end = now;
    tick(now);
  }, 2);
  return {
    /** The children that started after `from` and have ended, in the order they started. */
    since: (from) => [...seen.values()].filter((span) => span.start >= from && span.end !== null).sort((a, b) => a.start - b.start),
    stop: () => clearInterval(timer),
  };
}
