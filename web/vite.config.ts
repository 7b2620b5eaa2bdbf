import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { themeCss } from './src/styles/themes';

const THEME_MODULE = 'virtual:theme.css';

// The theme variables are generated from one table (see src/styles/themes.ts).
function themeStylesheet(): Plugin {
  const resolved = `\0${THEME_MODULE}`;
  return {
    name: 'varelune-theme',
    resolveId: (source) => (source === THEME_MODULE ? resolved : undefined),
    load: (id) => (id === resolved ? themeCss() : undefined),
  };
}

// The version is written once, in the back end's project; its build hands the generated header
// here, and a page whose package.json names another version does not build.
function checkVersion(): void {
  const header = process.env.VARELUNE_VERSION_HEADER;
  if (!header) return;
  const match = /#define VARELUNE_VERSION "([^"]+)"/.exec(readFileSync(header, 'utf8'));
  const own = JSON.parse(readFileSync(resolve(__dirname, 'package.json'), 'utf8')).version;
  if (!match || match[1] !== own) {
    throw new Error(`package.json names version ${own}, the project ${match ? match[1] : '(none)'}`);
  }
}
checkVersion();

// React's automatic JSX runtime through esbuild: no React plugin, so the page builds with nothing
// beyond Vite itself.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  plugins: [themeStylesheet()],
  base: './',
  // Workers and the mixing worklet are ES modules, each built into one file of its own.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        kit: resolve(__dirname, 'kit.html'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    // jsdom suites that mount the whole studio run several seconds on a loaded machine; a hang
    // still fails, just not a slow run.
    testTimeout: 30_000,
  },
});
