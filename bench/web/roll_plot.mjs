#!/usr/bin/env node
// The piano roll's plot alone (PitchLane with a synthetic 600 s line of 2,000 notes, its
// original and corrected pitch), panned in Chromium without a server or audio:
//   node bench/web/roll_plot.mjs
// (after `npm ci` in web/). For each span the view steps sideways by 40 px of a 1,150 px plot
// for 10 s, back and forth as roll_pan.mjs does, while the page records its animation frames.
// ROLL_PLOT_TRACE=folder traces each pan; ROLL_PLOT_SHOTS=folder keeps a picture per span;
// ROLL_PLOT_CSS adds a style sheet (to see what a style costs, e.g. a dash pattern turned off).
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { describe, frameGaps, PAN_MS, quantile } from './roll.mjs';
import { threadTotals, traced } from './trace.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const esbuild = require('esbuild');
const chromiumPath = process.env.VARELUNE_CHROMIUM ?? '/usr/bin/chromium';
const PLOT_PX = 1150;

const folder = mkdtempSync(join(tmpdir(), 'varelune-roll-plot-'));
await esbuild.build({
  entryPoints: [join(root, 'bench/web/roll_plot/entry.tsx')],
  bundle: true,
  format: 'esm',
  jsx: 'automatic',
  minify: true,
  define: { 'process.env.NODE_ENV': '"production"' },
  nodePaths: [join(root, 'web/node_modules')],
  outdir: folder,
  logLevel: 'error',
});
const theme = ':root { --text-2: #a3abb6; --text-3: #6c7480; --corrected: #4cc5d2; --accent: #f0a63c; --focus: #8fb6ff; --plot-line: #272c33; --plot-black: #15181c; --line-strong: #363d47; } body { margin: 0; background: #0e1013; }' + (process.env.ROLL_PLOT_CSS ?? '');
writeFileSync(
  join(folder, 'index.html'),
  `<!doctype html><html><head><style>${theme}</style><link rel="stylesheet" href="entry.css"></head><body><div id="root"></div><script type="module" src="entry.js"></script></body></html>`,
);
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--allow-file-access-from-files'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(pathToFileURL(join(folder, 'index.html')).href);
  await page.waitForFunction(() => typeof window.rollPan === 'function');
  const idle = await frameGaps(page, () => page.waitForTimeout(3_000));
  console.log(describe('idle page', idle));
  for (const span of [30, 120]) {
    await page.evaluate((s) => window.rollSpan(s), span);
    await page.evaluate((s) => window.rollPan(s * 2), span);
    if (process.env.ROLL_PLOT_SHOTS !== undefined) await page.screenshot({ path: join(process.env.ROLL_PLOT_SHOTS, `plot-${span}s.png`) });
    const step = (40 / PLOT_PX) * span;
    let steps = 0;
    const measure = () =>
      frameGaps(page, async () => {
        const end = Date.now() + PAN_MS;
        while (Date.now() < end) {
          const direction = Math.floor(steps / 60) % 2 === 0 ? 1 : -1;
          await page.evaluate((seconds) => window.rollPan(seconds), step * direction);
          steps += 1;
        }
      });
    const trace = process.env.ROLL_PLOT_TRACE === undefined ? null : join(process.env.ROLL_PLOT_TRACE, `plot-${span}s.json`);
    const gaps = trace === null ? await measure() : await traced(browser, page, trace, measure);
    console.log(`${describe(`${span} s span, ${steps} steps`, gaps)}; p95 / idle p50 ${(quantile(gaps, 0.95) / quantile(idle, 0.5)).toFixed(2)}`);
    if (trace !== null) console.log(`where the time went (${trace}):\n${threadTotals(trace).join('\n')}`);
  }
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
