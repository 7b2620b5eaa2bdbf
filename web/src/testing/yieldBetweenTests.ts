// The runner awaits only promises between tests, so a file of synchronous tests holds its worker's
// event loop from the first test to the last. Meanwhile the runner's replies to the worker's
// progress reports sit unread, and the worker waits for each only a fixed 60 s: on a loaded machine
// the run then fails with every test green. A turn of the event loop before each test reads them,
// so no stretch outlasts the longest single test.
import { beforeEach } from 'vitest';
import { nextTurn } from './turn';

beforeEach(nextTurn);
