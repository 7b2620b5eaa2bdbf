// Events the page's parts send one another through the window, named once so a listener and its
// sender cannot drift apart.

/**
 * Every pointer gesture in progress drops without committing anything, as on a window blur. Sent
 * before an undo or redo moves an edit history and when the roll changes to another vocal. A
 * custom event may name the vocal whose history moves in its detail (`{ vocal }`); a plain one is
 * the lead's.
 */
export const CANCEL_GESTURE = 'varelune:cancel-gesture';

/**
 * Calls `drop` on a window blur and on every cancel-gesture event, the two ways a gesture in
 * progress ends without committing; returns what stops listening.
 */
export function onGestureCancel(drop: () => void): () => void {
  window.addEventListener('blur', drop);
  window.addEventListener(CANCEL_GESTURE, drop);
  return () => {
    window.removeEventListener('blur', drop);
    window.removeEventListener(CANCEL_GESTURE, drop);
  };
}
