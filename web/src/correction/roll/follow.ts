// Whether the roll keeps the playhead in view, remembered in the browser. Storage that cannot be
// read or written counts as on, the default.

const FOLLOW_KEY = 'varelune.followPlayhead';

export function readFollow(): boolean {
  try {
    return localStorage.getItem(FOLLOW_KEY) !== 'off';
  } catch {
    return true;
  }
}

export function writeFollow(on: boolean): void {
  try {
    localStorage.setItem(FOLLOW_KEY, on ? 'on' : 'off');
  } catch {
    // Following keeps its state until the page is reloaded.
  }
}
