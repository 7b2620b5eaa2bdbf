import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Browser tests: one server and one browser for the file, so the files run one after another.
export default defineConfig({
  root: resolve(__dirname, '..'),
  test: {
    include: ['e2e/**/*.e2e.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
