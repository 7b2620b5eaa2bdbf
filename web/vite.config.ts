import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { oneSharedChunk, sharedChunk } from './scripts/sharedChunk';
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

// What the main page and the phone page share goes into one chunk, "styles" (script and
// stylesheet), which both pages preload (see scripts/sharedChunk.ts).
const PHONE_ENTRY = resolve(__dirname, 'src/phone/main.tsx');

// The shipped pages. The kit's specimen page is a developer's page: it is built apart ("vite build
// --mode kit" into dist-kit/; the browser tests build it into a folder of their own and serve it
// themselves) and never embedded.
const PAGES = {
  main: resolve(__dirname, 'index.html'),
  phone: resolve(__dirname, 'phone.html'),
};
const KIT_PAGES = { kit: resolve(__dirname, 'kit.html') };

// React's automatic JSX runtime through esbuild: no React plugin, so the page builds with nothing
// beyond Vite itself.
export default defineConfig(({ mode }) => ({
  esbuild: { jsx: 'automatic' },
  plugins: [themeStylesheet(), oneSharedChunk()],
  base: './',
  // Workers and the mixing worklet are ES modules, each built into one file of its own.
  worker: { format: 'es' },
  build: {
    outDir: mode === 'kit' ? 'dist-kit' : 'dist',
    assetsDir: 'assets',
    // Both webviews preload modules themselves; the polyfill would be one more shared script.
    modulePreload: { polyfill: false },
    emptyOutDir: true,
    rollupOptions: {
      input: mode === 'kit' ? KIT_PAGES : PAGES,
      output: { manualChunks: sharedChunk(PHONE_ENTRY) },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/jsdomStubs.ts', 'src/testing/yieldBetweenTests.ts'],
    // jsdom suites that mount the whole studio run several seconds alone and took over 90 s on a
    // machine loaded sixty deep: the limit only stops a test that never ends.
    testTimeout: 10 * 60_000,
  },
}));
