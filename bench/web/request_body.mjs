#!/usr/bin/env node
// A song-length request body from the page to the back end, run by hand (never in CI) with
//   VARELUNE_BINARY=build/app/varelune node bench/web/request_body.mjs [seconds]
// (`npm ci` in web/, Debian's Chromium, the zam plug-ins in /usr/lib/vst3). A vst3_chain_render
// request of a stereo 48 kHz float WAV `seconds` long (600 by default) through ZamCompX2 is sent to
// `varelune --serve` by curl and by the page in Chromium, as the page sends a song-sized body
// (a blob made in a worker; the two channels written into a blob by the page's own worker, as an
// export's chain render sends them; or the bytes themselves), each twice. For every send: the body's
// making in the page, the send up to the reply's answer, the helper's own render inside it (from
// the helper's start to its end, watched in /proc) and the reply read; what is left of the send
// beyond the helper's render is the way there and back. Load average beside every figure.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, rmSync, symlinkSync, mkdirSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchJobs } from './helpers.mjs';
import { serve } from './serve.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');
const binary = process.env.VARELUNE_BINARY ?? join(root, 'build/app/varelune');
const SECONDS = Math.max(1, Number(process.argv[2] ?? 600));
const RATE = 48_000;
const PLUGIN = 'ZamCompX2';
const RUNS = 2;

const load = () => loadavg()[0].toFixed(1);
const log = (text) => console.log(`[load ${load()}] ${text}`);
const ms = (value) => `${(value / 1000).toFixed(2)} s`;

/** Where the time of one send went, from `sent` on. */
function breakdown(sent, helper, job) {
  if (helper === undefined || job === undefined) return 'the helper or its job not seen';
  return `input file begun ${ms(job.input - sent)} after the send and written ${ms(job.written - sent)}, the helper ran ${ms(helper.start - sent)} to ${ms(helper.end - sent)}`;
}

const folder = mkdtempSync(join(tmpdir(), 'varelune-request-body-'));
const plugins = join(folder, 'plugins');
mkdirSync(plugins);
symlinkSync(join('/usr/lib/vst3', `${PLUGIN}.vst3`), join(plugins, `${PLUGIN}.vst3`));
// The back end's job folders go where the watch can find them (REQUEST_BODY_JOBS, a folder, puts
// them on another file system, /dev/shm for one).
const jobs = mkdtempSync(join(process.env.REQUEST_BODY_JOBS ?? folder, 'jobs-'));
const env = { ...process.env, TMPDIR: jobs, VARELUNE_VST3_PATH: plugins, XDG_CACHE_HOME: join(folder, 'cache'), XDG_DATA_HOME: join(folder, 'data') };
const { url, child } = await serve(binary, env);
const browser = await chromium.launch({
  executablePath: process.env.VARELUNE_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const helpers = watchJobs(child.pid, jobs);

try {
  // The bench builds its bodies with one function for curl and the page: eval, which the page's policy forbids.
  const page = await browser.newPage({ bypassCSP: true });
  await page.goto(url);
  await page.waitForFunction(() => window.__VARELUNE__?.token !== undefined);
  const token = await page.evaluate(() => window.__VARELUNE__.token);
  const origin = new URL(url).origin;
  const plugins = await page.evaluate(async () => {
    const reply = await fetch('/ipc/vst3_plugins', {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-varelune-token': window.__VARELUNE__.token },
      body: JSON.stringify({ request: { refresh: false } }),
    });
    return reply.json();
  });
  if (!Array.isArray(plugins)) throw new Error(`vst3_plugins answered ${JSON.stringify(plugins)}`);
  const plugin = plugins.find((entry) => entry.name === PLUGIN);
  if (plugin === undefined) throw new Error(`${PLUGIN} is not in the catalogue`);
  const slot = { id: 'slot-1', classId: plugin.classId, bypass: false, mix: 1, gain: 1, state: null, sidechain: false };
  const chain = { pre: [slot], dry: { gain: 1, slots: [] }, lanes: [], post: [] };
  log(`vst3_chain_render of ${SECONDS} s of stereo float at ${RATE} Hz through ${PLUGIN}: ${((SECONDS * RATE * 8 + 44) / 1048576).toFixed(0)} MiB of audio`);

  // The request as the page writes it: the chain's JSON (padded to whole words), then the float WAV.
  const makeBody = `(${function makeBody(chainJson, seconds, rate) {
    const json = new TextEncoder().encode(chainJson);
    const jsonBytes = Math.ceil(json.length / 4) * 4;
    const frames = seconds * rate;
    const wavBytes = 44 + frames * 8;
    const body = new Uint8Array(8 + jsonBytes + wavBytes);
    const view = new DataView(body.buffer);
    view.setUint32(0, jsonBytes, true);
    body.set(json, 4);
    body.fill(0x20, 4 + json.length, 4 + jsonBytes);
    view.setUint32(4 + jsonBytes, wavBytes, true);
    const at = 8 + jsonBytes;
    const text = (offset, word) => [...word].forEach((letter, i) => view.setUint8(at + offset + i, letter.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(at + 4, wavBytes - 8, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(at + 16, 16, true);
    view.setUint16(at + 20, 3, true);
    view.setUint16(at + 22, 2, true);
    view.setUint32(at + 24, rate, true);
    view.setUint32(at + 28, rate * 8, true);
    view.setUint16(at + 32, 8, true);
    view.setUint16(at + 34, 32, true);
    text(36, 'data');
    view.setUint32(at + 40, frames * 8, true);
    const samples = new Float32Array(body.buffer, at + 44, frames * 2);
    for (let i = 0; i < frames; i += 1) {
      const value = 0.3 * Math.sin((2 * Math.PI * 220 * i) / rate) * (0.6 + 0.4 * Math.sin((2 * Math.PI * 0.5 * i) / rate));
      samples[2 * i] = value;
      samples[2 * i + 1] = -value;
    }
    return body;
  }})`;

  // The page's own worker that makes a request body's blob,
  // and the one that writes a float WAV frame of channels, as an export's chain render sends it:
  // from the page the binary serves (its build's web/dist).
  const assets = join(dirname(binary), '../../web/dist/assets');
  const workerPath = (stem) => `/assets/${readdirSync(assets).find((name) => name.startsWith(`${stem}.worker-`) && name.endsWith('.js'))}`;
  const blobWorker = workerPath('joinedBody');
  const frameWorker = workerPath('floatWavBody');
  for (const path of [blobWorker, frameWorker]) {
    if ((await page.evaluate((at) => fetch(at).then((reply) => reply.status), path)) !== 200) throw new Error(`${path} is not served: build the page`);
  }

  // curl: the same bytes from a file.
  const bodyPath = join(folder, 'body.bin');
  writeFileSync(bodyPath, (0, eval)(makeBody)(JSON.stringify(chain), SECONDS, RATE));
  for (let run = 0; run < RUNS; run += 1) {
    const from = performance.now();
    // Without "Expect: 100-continue", which curl would wait a second for.
    const curl = await new Promise((done, fail) => {
      const run = spawn('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', '-H', `x-varelune-token: ${token}`, '-H', 'expect:',
        '-H', 'content-type: application/octet-stream', '-H', `origin: ${origin}`, '--data-binary', `@${bodyPath}`, `${origin}/ipc/vst3_chain_render`]);
      let stdout = '';
      run.stdout.on('data', (chunk) => (stdout += chunk));
      run.once('error', fail);
      run.once('exit', () => done({ stdout }));
    });
    const took = performance.now() - from;
    const helper = helpers.since(from)[0];
    log(`curl: status ${curl.stdout}; ${ms(took)} in all, the helper's render ${helper ? ms(helper.end - helper.start) : 'not seen'}, the rest ${helper ? ms(took - (helper.end - helper.start)) : '?'}; ${breakdown(from, helper, helpers.jobsSince(from)[0])}`);
  }

  // The driver receives a body sent as bytes whole in one message, longer than Node's longest
  // string for a long song: those go as blobs only.
  const FRAME = 'channels written into a blob in a worker';
  const ways = SECONDS * RATE * 8 < 128 << 20 ? ['blob made in a worker', FRAME, 'the bytes themselves'] : ['blob made in a worker', FRAME];
  for (const way of ways) {
    for (let run = 0; run < RUNS; run += 1) {
      const timesFrom = performance.now();
      const pageFrom = await page.evaluate(() => performance.now());
      const result = await page.evaluate(async ({ makeBody, chainJson, seconds, rate, way, blobWorker, frameWorker, FRAME }) => {
        let made;
        let payload;
        if (way === FRAME) {
          // The samples of the body below as the two channels an export hands the worker.
          const left = new Float32Array(seconds * rate);
          for (let i = 0; i < left.length; i += 1) left[i] = 0.3 * Math.sin((2 * Math.PI * 220 * i) / rate) * (0.6 + 0.4 * Math.sin((2 * Math.PI * 0.5 * i) / rate));
          const right = left.map((value) => -value);
          made = performance.now();
          const worker = new Worker(frameWorker, { type: 'module' });
          payload = await new Promise((done) => {
            worker.onmessage = (event) => done(event.data);
            worker.postMessage({ form: 'blob', record: JSON.parse(chainJson), audio: { channels: [left, right], sampleRate: rate } }, [left.buffer, right.buffer]);
          });
        } else {
          payload = (0, eval)(makeBody)(chainJson, seconds, rate);
          made = performance.now();
        }
        if (way === 'blob made in a worker') {
          const worker = new Worker(blobWorker, { type: 'module' });
          const body = payload;
          payload = await new Promise((done) => {
            worker.onmessage = (event) => done(event.data);
            worker.postMessage({ parts: [body], form: 'blob' }, [body.buffer]);
          });
        }
        const ready = performance.now();
        const reply = await fetch('/ipc/vst3_chain_render', {
          method: 'POST',
          headers: { 'content-type': 'application/octet-stream', 'x-varelune-token': window.__VARELUNE__.token },
          body: payload,
        });
        const answered = performance.now();
        const bytes = await reply.arrayBuffer();
        const read = performance.now();
        return { status: reply.status, size: bytes.byteLength, made, ready, answered, read };
      }, { makeBody, chainJson: JSON.stringify(chain), seconds: SECONDS, rate: RATE, way, blobWorker, frameWorker, FRAME });
      // The page's clock against this script's: both count from their own origins.
      const offset = timesFrom - pageFrom;
      const helper = helpers.since(timesFrom)[0];
      const helperTime = helper ? helper.end - helper.start : NaN;
      const sent = result.answered - result.ready;
      log(`page, ${way}: status ${result.status}; body made ${ms(result.made - pageFrom)}, ${way === 'the bytes themselves' ? '' : `blob ${ms(result.ready - result.made)}, `}send to answer ${ms(sent)} (the helper's render ${ms(helperTime)}; ${breakdown(result.ready + offset, helper, helpers.jobsSince(timesFrom)[0])}), reply read ${ms(result.read - result.answered)} (${(result.size / 1048576).toFixed(0)} MiB)`);
    }
  }
} finally {
  helpers.stop();
  await browser.close();
  child.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
  rmSync(jobs, { recursive: true, force: true });
}
