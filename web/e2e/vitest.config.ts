import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Browser tests: one server and one browser for the file, so the files run one after another. A
// test's default limit, 120 s, is four times the 30 s every test without a limit of its own met
// alone on a quiet machine: room for a machine four times slower, or one loaded by a build.
export default defineConfig({
  root: resolve(__dirname, '..'),
  test: {
    include: ['e2e/**/*.e2e.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 240_000,
  },
});
