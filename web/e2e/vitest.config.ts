import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import { TEST_LIMIT_MS, WAIT_LIMIT_MS } from './limits';

// Browser tests: one server and one browser for each file. Each server keeps its settings, caches
// and state in folders of its own (e2e/serve.ts), so files run side by side, a few at a time: two
// workers keep a two-core machine busy while a page waits for the back end. Files that measure
// timing or drive a display run afterwards, one at a time, so that the others' load never
// stands between them and what they measure.
// Every limit is one that only guards against a test that never ends (limits.ts).
const ALONE = [
  'e2e/chainHelperKill.e2e.test.ts',
  'e2e/chainWindow.e2e.test.ts',
  'e2e/liveChain.e2e.test.ts',
  // Records the live mix in real time and checks its clicks to the millisecond.
  'e2e/mix.e2e.test.ts',
  'e2e/mixProcessor.e2e.test.ts',
  // Opens a plug-in's window on a virtual display.
  'e2e/singerBesideVoices.e2e.test.ts',
];

export default defineConfig({
  root: resolve(__dirname, '..'),
  test: {
    environment: 'node',
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    expect: { poll: { timeout: WAIT_LIMIT_MS } },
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
