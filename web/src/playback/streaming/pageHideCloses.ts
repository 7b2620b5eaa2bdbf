// The live chain sessions this page holds. A page that goes (a reload, a closed tab or window)
// never gets to close its stages, so on pagehide each session it still holds is closed by a
// request that outlives the page. The back end releases them anyway once the page's connection
// is gone; this only makes it sooner.

interface HeldSessions {
  hold(id: number): void;
  release(id: number): void;
}

/** `target` is the page's window; without one (a worker, a test in Node) nothing is closed. */
export function heldSessions(
  target: Pick<EventTarget, 'addEventListener'> | undefined,
  close: (id: number) => void,
): HeldSessions {
  const held = new Set<number>();
  target?.addEventListener('pagehide', () => {
    for (const id of held) close(id);
    held.clear();
  });
  return {
    hold: (id) => {
      held.add(id);
    },
    release: (id) => {
      held.delete(id);
    },
  };
}
