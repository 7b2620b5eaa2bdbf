// The sessions a page holds are closed when the page goes, those already closed are not.
import { describe, expect, it } from 'vitest';
import { heldSessions } from './pageHideCloses';

describe('heldSessions', () => {
  it('closes on pagehide every session still held, once', () => {
    const page = new EventTarget();
    const closed: number[] = [];
    const held = heldSessions(page, (id) => closed.push(id));
    held.hold(1);
    held.hold(2);
    held.hold(3);
    held.release(2);
    page.dispatchEvent(new Event('pagehide'));
    expect(closed).toEqual([1, 3]);
    page.dispatchEvent(new Event('pagehide'));
    expect(closed).toEqual([1, 3]);
  });

});
