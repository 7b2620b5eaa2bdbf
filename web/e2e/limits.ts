// How long a browser test waits before it gives up. A wait is for a state (a control ready, a
// render done), so its limit only stops a wait for a state that never comes: minutes, far beyond
// what the slowest machine under the heaviest load takes. A test's limit covers several waits.
export const WAIT_LIMIT_MS = 5 * 60_000;
export const TEST_LIMIT_MS = 15 * 60_000;
