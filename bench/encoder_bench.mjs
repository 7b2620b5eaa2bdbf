#!/usr/bin/env node
// The export encoder timed in Chromium: run by hand with
//   node bench/encoder_bench.mjs [runs]
// (after `npm ci` in web/; Chromium at /usr/bin/chromium or VARELUNE_CHROMIUM). Each format
// encodes a generated 180 s stereo 44.1 kHz mix through EncoderClient: a fresh worker per job,
// the channels transferred in and the file's bytes back, as an export does. Prints the median
// time of each format and the speed as times real time. Goal: 10x real time for "mp3-320".
//
// On a shared machine the wall time depends on what else runs (Chromium also lowers its
// renderers' priority), so the CPU time the browser's processes spent during each job is printed
// beside it: the speed the encoder reaches when it has a core to itself.
import { treeCpuSeconds, startDevPage } from './web/helpers.mjs';

const SECONDS = 180;
const RATE = 44_100;
const FORMATS = ['mp3-320', 'mp3-128', 'wav24'];
const runs = Math.max(1, Number(process.argv[2] ?? 3));

const { server, browser } = await startDevPage();

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/harness/index.html`);
  await page.waitForFunction(() => 'exportHarness' in window, undefined, { timeout: 60_000 });
  console.log(`EncoderClient in Chromium, ${SECONDS} s stereo at ${RATE} Hz, median of ${runs}:`);
  for (const format of FORMATS) {
    const times = [];
    const cpu = [];
    let size = 0;
    for (let run = 0; run < runs; run += 1) {
      const cpuBefore = treeCpuSeconds(process.pid);
      const result = await page.evaluate(
        ([seconds, rate, name]) => window.exportHarness.encodeTimed(seconds, rate, 2, name),
        [SECONDS, RATE, format],
      );
      cpu.push(treeCpuSeconds(process.pid) - cpuBefore);
      times.push(result.milliseconds);
      size = result.size;
    }
    const ms = median(times);
    const speed = (SECONDS * 1000) / ms;
    const cpuSpeed = SECONDS / Math.max(0.01, median(cpu));
    const goal = format === 'mp3-320' ? `  goal 10x: ${speed >= 10 ? 'met' : 'missed'} (by CPU time: ${cpuSpeed >= 10 ? 'met' : 'missed'})` : '';
    console.log(
      `  ${format.padEnd(8)} ${(ms / 1000).toFixed(2).padStart(6)} s  ${speed.toFixed(1).padStart(6)}x real time` +
        `  ${cpuSpeed.toFixed(1).padStart(6)}x by CPU time  ${(size / 1e6).toFixed(2)} MB${goal}`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
