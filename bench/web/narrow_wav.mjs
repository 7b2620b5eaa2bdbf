#!/usr/bin/env node
// The page's thread while a song-length WAV of fewer valid bits than its containers is decoded,
// run by hand with
//   node bench/web/narrow_wav.mjs [seconds]
// (after `npm ci` in web/; Chromium at /usr/bin/chromium or VARELUNE_CHROMIUM). A generated
// stereo 48 kHz file of 24-bit, then 16-bit samples in 32-bit containers (349 s is 128 MiB) is
// decoded into a buffer at 44.1 kHz as a singer or the backing is: the webview's decoder refuses
// or misreads these forms, so the page's reader makes a float copy of them first. Before them, the
// same file with all 32 bits valid, which goes to the decoder as it is. Prints the time to the buffer and the page's long
// tasks meanwhile (the longest and their sum). Goal: the copy adds no task to the page's thread,
// the longest within 100 ms of the plain file's.
import { startDevPage } from './helpers.mjs';

const seconds = Math.max(1, Number(process.argv[2] ?? 349));
const { server, browser } = await startDevPage();
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.httpServer.address().port}/e2e/harness/index.html`);
  await page.waitForFunction(() => 'exportHarness' in window, undefined, { timeout: 60_000 });
  const longest = {};
  for (const valid of [32, 24, 16]) {
    const result = await page.evaluate(([length, rate, bits]) => window.exportHarness.narrowDecodeTimed(length, rate, bits), [seconds, 44_100, valid]);
    longest[valid] = result.longestTask;
    console.log(
      `${(result.bytes / 2 ** 20).toFixed(0)} MiB ${valid}-in-32 stereo WAV, ${seconds} s at 48 kHz, into a 44.1 kHz buffer of ${result.frames} frames: ` +
        `${(result.milliseconds / 1000).toFixed(2)} s; page's thread: longest task ${result.longestTask.toFixed(0)} ms, long tasks ${result.longTasks.toFixed(0)} ms in all`,
    );
  }
  const met = [24, 16].every((valid) => longest[valid] <= longest[32] + 100);
  console.log(`goal (each copy's longest task within 100 ms of the plain file's): ${met ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  await server.close();
}
