#!/usr/bin/env node
// The MP3 encoder split into parts, timed in Chromium: run by hand (never in CI) with
//   node bench/web/mp3_parts.mjs [seconds,... [channels,... [workers,... [runs [ahead,...]]]]]
// (after `npm ci` in web/; Chromium at /usr/bin/chromium or VARELUNE_CHROMIUM), e.g.
//   node bench/web/mp3_parts.mjs 30,64,300 1,2 1,2,4,auto 5
// Each length and channel count (48 kHz, "mp3-320", generated tones) goes through EncoderClient
// with each worker count in turn, round after round, so that a drift of the machine's load
// touches every count alike; "auto" is the count the client chooses itself. Each ahead (ms, "-"
// for none; none by default) is a further variant of every count: the workers are started
// that long before the audio is handed to them, as an export starts them while its mix is
// made, and the time counted starts with the hand-over. Prints, for each,
// the median wall time from the workers' start to the joined bytes, the median CPU seconds the
// browser's processes spent on it (user and system), both against one worker's, the median fresh
// memory their minor page faults touched (on a machine where that memory is slow to hand out, it
// bounds the encode however many workers share it), and the load.
import { loadavg } from 'node:os';
import { treeUsage, startDevPage } from './helpers.mjs';

const RATE = 48_000;
const FORMAT = 'mp3-320';
const list = (text, fallback) => (text ?? fallback).split(',').map((value) => value.trim());
const lengths = list(process.argv[2], '30,64,300').map(Number);
const channelCounts = list(process.argv[3], '1,2').map(Number);
const counts = list(process.argv[4], '1,2,4,auto').map((value) => (value === 'auto' ? 'auto' : Number(value)));
const runs = Math.max(1, Number(process.argv[5] ?? 3));
const aheads = list(process.argv[6], '-').map((value) => (value === '-' ? null : Number(value)));
const variants = counts.flatMap((count) => aheads.map((ahead) => ({ count, ahead, key: ahead === null ? String(count) : `${count}+${ahead}ms` })));

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const load = () => loadavg()[0].toFixed(1);

const { server, browser } = await startDevPage();

try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/harness/index.html`);
  await page.waitForFunction(() => 'exportHarness' in window, undefined, { timeout: 60_000 });
  const encode = (seconds, channels, workers, ahead = null) =>
    page.evaluate(
      ([length, rate, count, format, parts, aheadMs]) => window.exportHarness.encodeTimed(length, rate, count, format, parts ?? undefined, aheadMs ?? undefined),
      [seconds, RATE, channels, FORMAT, workers === 'auto' ? null : workers, ahead],
    );
  // The first encode loads the worker's modules into the server's cache.
  await encode(1, 2, 1);
  console.log(`EncoderClient "${FORMAT}" at ${RATE} Hz in Chromium, median of ${runs} rounds, ${new Date().toISOString()}`);
  for (const seconds of lengths) {
    for (const channels of channelCounts) {
      const figures = new Map(variants.map(({ key }) => [key, { wall: [], cpu: [], fresh: [], parts: 0 }]));
      const loads = [];
      for (let run = 0; run < runs; run += 1) {
        for (const { count, ahead, key } of variants) {
          loads.push(loadavg()[0]);
          // The CPU counted takes in the workers' start; the wall time starts with the hand-over.
          const before = treeUsage(process.pid);
          const result = await encode(seconds, channels, count, ahead);
          const after = treeUsage(process.pid);
          const figure = figures.get(key);
          figure.cpu.push(after.cpuSeconds - before.cpuSeconds);
          figure.fresh.push(after.freshMiB - before.freshMiB);
          figure.wall.push(result.milliseconds / 1000);
          figure.parts = result.parts;
        }
      }
      const one = figures.get(variants[0].key);
      console.log(`${seconds} s, ${channels === 1 ? 'mono' : 'stereo'} (load ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}):`);
      for (const [count, figure] of figures) {
        const wall = median(figure.wall);
        const cpu = median(figure.cpu);
        console.log(
          `  workers ${String(count).padEnd(11)} parts ${String(figure.parts).padStart(2)}  wall ${wall.toFixed(2).padStart(6)} s (${(wall / median(one.wall)).toFixed(2)})` +
            `  cpu ${cpu.toFixed(2).padStart(6)} s (${(cpu / median(one.cpu)).toFixed(2)})  fresh memory ${median(figure.fresh).toFixed(0).padStart(5)} MiB` +
            `  ${(seconds / wall).toFixed(1)}x real time`,
        );
      }
    }
  }
  console.log(`load at the end ${load()}`);
} finally {
  await browser.close();
  await server.close();
}
