import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Browser tests: one server and one browser for each file. Each server keeps its settings, caches
// and state in folders of its own (e2e/serve.ts), so files run side by side, a few at a time: two
// workers keep a two-core machine busy while a page waits for the back end. Files that measure
// timing or drive a display run afterwards, one at a time, so that the others' load never
// stands between them and what they measure.
// A test's default limit, 120 s, is four times the 30 s every test without a limit of its own met
// alone on a quiet machine: room for a machine four times slower, or one loaded by a build.
const ALONE = [
  'e2e/chainHelperKill.e2e.test.ts',
  'e2e/chainWindow.e2e.test.ts',
  'e2e/liveChain.e2e.test.ts',
  // Records the live mix in real time and checks its clicks to the millisecond.
  'e2e/mix.e2e.test.ts',
  'e2e/mixProcessor.e2e.test.ts',
];

export default defineConfig({
  root: resolve(__dirname, '..'),
  test: {
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 240_000,
    maxWorkers: Number(process.env.VARELUNE_E2E_WORKERS ?? 2),
    minWorkers: 1,
    projects: [
      {
        extends: true,
        test: { name: 'side by side', include: ['e2e/**/*.e2e.test.ts'], exclude: ALONE, sequence: { groupOrder: 0 } },
      },
      {
        extends: true,
        test: { name: 'alone', include: ALONE, poolOptions: { forks: { singleFork: true } }, sequence: { groupOrder: 1 } },
      },
    ],
  },
});
