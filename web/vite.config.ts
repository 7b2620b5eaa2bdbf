import { defineConfig } from 'vitest/config';

// React's automatic JSX runtime through esbuild: no React plugin, so the page builds with nothing
// beyond Vite itself.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  base: './',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
