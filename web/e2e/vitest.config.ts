import { availableParallelism } from 'node:os';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Browser tests: each file starts its own server on a free port, its own browser and, where it
// looks at native windows, its own virtual display, so files share nothing and run side by side.
// Most of a browser test is waiting for the page, so half the cores, and at least two, keep a
// small machine busy without starving the pages. A test's default limit, 120 s, is four times the
// 30 s every test without a limit of its own met alone on a quiet machine: room for one four times
// slower, or loaded by a build.
export default defineConfig({
  root: resolve(__dirname, '..'),
  test: {
    include: ['e2e/**/*.e2e.test.ts'],
    environment: 'node',
    fileParallelism: true,
    maxWorkers: Math.max(2, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
    testTimeout: 120_000,
    hookTimeout: 240_000,
  },
});
