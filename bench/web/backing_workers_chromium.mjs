#!/usr/bin/env node
// The Chromium half of the backing analyses' bench, run by hand with
//   VARELUNE_BINARY=build/app/varelune node bench/web/backing_workers_chromium.mjs
// (after building varelune and `npm ci` in web/). The page is served by `varelune --serve`; in it
// the four workers exactly as the page starts them (the emitted module files) each get a generated
// 180 s stereo 44.1 kHz backing (and a 600 s one for key and alignment) with the buffers
// transferred, and the time to the reply is reported as times real time. Goals: at least 30× real
// time; key and alignment on 600 s within a third of their limits (10 s and 15 s). Memory is the
// Node half's figure (backing_workers.mjs).
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './serve.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');
const binary = process.env.VARELUNE_BINARY ?? join(root, 'build/app/varelune');
const chromiumPath = process.env.VARELUNE_CHROMIUM ?? '/usr/bin/chromium';

/** Runs in the page: finds the emitted worker files, builds the signals and times each worker. */
async function measure(seconds) {
  const scripts = Array.from(document.querySelectorAll('script[type="module"][src]'), (script) => script.src);
  const sources = await Promise.all(scripts.map((src) => fetch(src).then((reply) => reply.text())));
  // The bundle names each worker's file relative to itself.
  const workerUrl = (name) => {
    for (const [index, text] of sources.entries()) {
      const match = new RegExp(`["'\`]([^"'\`]*${name}\\.worker[^"'\`]*\\.js)["'\`]`).exec(text);
      if (match !== null) return new URL(match[1], scripts[index]).href;
    }
    throw new Error(`no emitted ${name} worker`);
  };
  const rate = 44_100;
  const length = seconds * rate;
  const beat = 60 / 104;
  // Clicks on the beats under a slow I–IV–V–I of sines: enough for every analysis to work on.
  const roots = [63, 68, 70, 63];
  const left = new Float32Array(length);
  for (let i = 0; i < length; i += 1) {
    const t = i / rate;
    const chord = roots[Math.floor(t / (4 * beat)) % 4];
    let value = 0;
    for (const step of [0, 4, 7]) value += 0.08 * Math.sin(2 * Math.PI * 440 * 2 ** ((chord + step - 81) / 12) * t);
    const sinceBeat = (t - 0.5) % beat;
    if (t >= 0.5 && sinceBeat < 0.02) value += 0.3 * Math.sin(2 * Math.PI * 1500 * sinceBeat) * (1 - sinceBeat / 0.02);
    left[i] = value;
  }
  const vocal = new Float32Array(length);
  for (let i = Math.round(1.25 * rate); i < length; i += 1) {
    const t = i / rate - 1.25;
    vocal[i] = 0.2 * Math.sin(2 * Math.PI * 440 * 2 ** ((roots[Math.floor(t / (4 * beat)) % 4] + 12 - 69) / 12) * t);
  }
  const run = (name, message, transfer) =>
    new Promise((done, fail) => {
      const worker = new Worker(workerUrl(name), { type: 'module' });
      const start = performance.now();
      worker.onmessage = (event) => {
        const elapsed = (performance.now() - start) / 1000;
        worker.terminate();
        if (event.data?.error === true) fail(new Error(`${name} answered with an error`));
        else done(elapsed);
      };
      worker.onerror = (event) => fail(new Error(`${name}: ${event.message}`));
      worker.postMessage(message, transfer);
    });
  const copy = () => left.slice();
  const times = {};
  if (seconds <= 180) {
    const samples = copy();
    times['beat grid'] = await run('beatGrid', { samples, sampleRate: rate, beatsPerBar: 4 }, [samples.buffer]);
    const mono = copy();
    times.chords = await run('chords', {
      samples: mono, sampleRate: rate, grid: { beatSeconds: beat, firstBeat: 0.5, beatsPerBar: 4, firstDownbeat: 0.5 }, key: null,
    }, [mono.buffer]);
  }
  const keyed = copy();
  times['backing key'] = await run('backingKey', { samples: keyed, sampleRate: rate }, [keyed.buffer]);
  const backing = copy();
  const lead = vocal.slice();
  times.alignment = await run('alignment', { vocal: lead, backing, sampleRate: rate }, [lead.buffer, backing.buffer]);
  return times;
}

const app = await serve(binary);
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForLoadState('networkidle');
  for (const seconds of [180, 600]) {
    const times = await page.evaluate(measure, seconds);
    for (const [name, elapsed] of Object.entries(times)) {
      console.log(`${name.padEnd(22)} ${seconds} s audio: ${elapsed.toFixed(2)} s, ${(seconds / elapsed).toFixed(1)}× real time`);
    }
  }
} finally {
  await browser.close();
  app.child.kill('SIGTERM');
}
