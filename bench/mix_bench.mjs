#!/usr/bin/env node
// The live mix processor "vocal-mix" timed: run by hand with
//   node bench/mix_bench.mjs [runs]
// (after `npm ci` in web/; Chromium at /usr/bin/chromium or VARELUNE_CHROMIUM). A 60 s mix at
// 44.1 kHz of the lead, 15 singers, 8 harmony voices and a backing with every effect on is
// rendered in Chromium's OfflineAudioContext, and the same processor class is run in Node block
// by block (the generated inputs are made before the clock starts). Prints the median time of each and the share of the real-time budget of one
// 128-frame render quantum it uses. Goal: under 25 % in Chromium.
import { startDevPage } from './web/helpers.mjs';
import { performance } from 'node:perf_hooks';
import { loadavg } from 'node:os';

const SHAPE = { seconds: 60, rate: 44_100, singers: 15, harmonies: 8 };
const runs = Math.max(1, Number(process.argv[2] ?? 3));

const { server, browser } = await startDevPage();

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

const report = (label, milliseconds) => {
  const share = milliseconds / (SHAPE.seconds * 1000);
  const quantum = (128 / SHAPE.rate) * 1000;
  console.log(`  ${label}: ${(milliseconds / 1000).toFixed(2)} s, ${(share * quantum * 1000).toFixed(0)} µs a quantum, ${(share * 100).toFixed(1)} % of the budget`);
};

try {
  console.log(`vocal-mix, ${SHAPE.seconds} s at ${SHAPE.rate} Hz, lead + ${SHAPE.singers} singers + ${SHAPE.harmonies} harmonies + backing, every effect on, median of ${runs} (load ${loadavg()[0].toFixed(1)}):`);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/harness/index.html`);
  await page.waitForFunction(() => 'exportHarness' in window, undefined, { timeout: 60_000 });
  const chromiumTimes = [];
  for (let run = 0; run < runs; run += 1) {
    const { milliseconds } = await page.evaluate((shape) => window.exportHarness.mixScenarioTimed(shape), SHAPE);
    chromiumTimes.push(milliseconds);
  }
  report('Chromium OfflineAudioContext', median(chromiumTimes));

  const { renderScenarioInNode } = await server.ssrLoadModule('/src/testing/mixScenarioNode.ts');
  const { mixScenario } = await server.ssrLoadModule('/src/testing/mixScenario.ts');
  const scenario = mixScenario(SHAPE);
  const nodeTimes = [];
  for (let run = 0; run < runs; run += 1) {
    const started = performance.now();
    renderScenarioInNode(SHAPE, scenario);
    nodeTimes.push(performance.now() - started);
  }
  report('Node, the processor class', median(nodeTimes));
} finally {
  await browser.close();
  await server.close();
}
