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

// What the main page and the phone page share goes into one chunk, "styles" (script and
// stylesheet), which both pages preload: the UI library, the kit's, the roll's and the notes'
// stylesheets, and every page module the phone page reaches (the session model, the note-edit
// rules, the piano roll, the UI kit). Each page's own code stays in its entry chunk: a module only
// the main page uses would cost the phone page a download and the main page an import of each name.
const SHARED = [/\/node_modules\//, /\/src\/styles\/(kit|roll|notes)\.css$/, /virtual:theme\.css$/];
const PHONE_ENTRY = resolve(__dirname, 'src/phone/main.tsx');

function sharedChunk(id: string, meta: { getModuleInfo(id: string): { importers: readonly string[] } | null }): string | undefined {
  if (SHARED.some((pattern) => pattern.test(id))) return 'styles';
  if (id.includes('/src/phone/') || id.endsWith('/src/styles/phone.css')) return undefined;
  const seen = new Set<string>();
  const reachesPhone = (at: string): boolean => {
    if (at === PHONE_ENTRY) return true;
    if (seen.has(at)) return false;
    seen.add(at);
    return (meta.getModuleInfo(at)?.importers ?? []).some(reachesPhone);
  };
  return reachesPhone(id) ? 'styles' : undefined;
}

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
  plugins: [themeStylesheet()],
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
      output: { manualChunks: sharedChunk },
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
