#!/usr/bin/env node
// The whole product at the size its limits allow at once, run by hand (never in CI) with
//   VARELUNE_BINARY=build-release/app/varelune node bench/web/full_song.mjs [seconds [singers [harmonies]]]
// (a Release varelune built with -DVARELUNE_BUILD_BENCH=ON after the page's last change, `npm ci`
// in web/, Debian's Chromium and soundstretch, the zam plug-ins in /usr/lib/vst3). `seconds` is
// each track's length, 600 by default; a shorter run with fewer singers (15 by default) and
// harmony voices (8) checks the walk before the long one. FULL_SONG_PHASES, a comma list of
// alone, edits, roll, mix, cycles, export and open (all by default), picks what is measured once
// the song is built; without edits the song is built and measured as it is, e.g.
// FULL_SONG_PHASES=export,open for the export, save and open alone; FULL_SONG_PHASES=alone ends the
// run after the edits on the lead alone. take (not in the default list) exports the lead alone
// through the dialog, without effects, as WAV 24-bit, WAV 16-bit and MP3 320 kbps, and ends the run
// there too when asked for with alone only; with FULL_SONG_TAKE_RUNS it exports the MP3 that many
// times and sets its median against the encoder library's on one core in this process over the
// same render, checking the bytes are the same. FULL_SONG_TRACE=folder traces each edit, pan and export
// (and the open, when its phase is asked for) in Chromium into that folder and prints its timeline
// (bench/web/trace.mjs).
//
// A lead and fifteen singers (mono, 48 kHz, 16-bit), a stereo backing, eight harmony voices of the
// lead (the last three following the detected chords) and ZamCompX2 on the lead, on one singer and
// on the harmony bus are built through the page in Chromium against `varelune --serve`. Measured
// in the same run, with the load average beside every figure:
//   - edit to hear: from the mouse-up of a note drag in the roll to the new render playing in the
//     page's mix, less the 650 ms auto-apply wait, with the stretcher and with the voice shifter,
//     on the lead alone, then at full size on the lead and on a singer; beside it, the part from
//     the moment the auto-apply may start (the note's audition heard to its end, which with
//     plug-in chains in the mix is their delay after its source ends, then the wait);
//   - the roll's 95th-percentile frame gap while zoomed and panned, against the idle page's median;
//   - the mix processor's share of its audio budget while everything plays (the CPU time of the
//     renderer's audio worklet thread against the time played);
//   - export with effects of the vocals and the backing as WAV 24-bit and MP3 320 kbps, each step,
//     from the click to the notice on the page's clock, and the page's longest main-thread tasks;
//   - save, and open in a fresh server: its prepare, backing and activate steps, up to the first play;
//   - the back end's and the page's (renderers and GPU process) resident memory, from one vocal to
//     sixteen and over ten edit-render cycles, and the page's highest in the run. The driver's own copies of the bodies the page sends
//     and reads are kept out of it (withoutDriverCopies): a user's window has no driver.
// Yardstick, before and after: `soundstretch lead.wav out.wav -pitch=1`, the time to shift the
// lead's whole file. Goals are printed as ratios of it.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { bundledForNode, treeCpuSeconds, watchJobs } from './helpers.mjs';
import { serve } from './serve.mjs';
import { addSinger, describe, frameGaps, pan, quantile, showSpan, wavModule, workspace } from './roll.mjs';
import { longestTasks, taskText, threadTotals, timeline, traced } from './trace.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');
const binary = process.env.VARELUNE_BINARY ?? join(root, 'build/app/varelune');
const chromiumPath = process.env.VARELUNE_CHROMIUM ?? '/usr/bin/chromium';

const SECONDS = Math.max(20, Number(process.argv[2] ?? 600));
const RATE = 48_000;
const SINGERS = Math.min(15, Math.max(1, Number(process.argv[3] ?? 15)));
// Steps of the eight voices.
const HARMONIES = [2, -2, 4, -3, 5, 2, -2, 4].slice(0, Math.min(8, Math.max(1, Number(process.argv[4] ?? 8))));
const FOLLOWING = Math.min(3, HARMONIES.length - 1); // the last ones follow the chords
const PLUGIN = 'ZamCompX2';
const AUTO_APPLY_MS = 650;
const PLAY_MS = 10_000;
const CYCLES = 10;
const QUIET_MS = 2_000;
// With FULL_SONG_SESSION, the saved song is kept at that path; when the file is there already, the
// run only opens it in a fresh server and, with the edits, roll and export phases, edits, pans and
// exports it there (the file is not saved over), then sets the page's memory against the song's
// decoded audio.
// FULL_SONG_EXPORTS=folder keeps the exported files there, to compare the bytes of two builds.
const KEPT_SESSION = process.env.FULL_SONG_SESSION ?? null;
const KEPT_EXPORTS = process.env.FULL_SONG_EXPORTS ?? null;
// FULL_SONG_FORMATS, a comma list of the dialog's format labels, picks the formats the export and
// take phases write (WAV 24-bit and MP3 320 kbps for the song, WAV 16-bit besides for the take, by
// default), e.g. all five to compare every format's bytes of two builds.
const FORMATS = process.env.FULL_SONG_FORMATS?.split(',').map((label) => label.trim()) ?? null;
// FULL_SONG_TAKE_RUNS: how many times the take phase exports the MP3 (once by default), and as many
// times encodes the take's render with the encoder library on one core in this process, once both
// its WAV 24-bit and its MP3 320 kbps are written, for the medians of the two.
const TAKE_RUNS = Math.max(1, Number(process.env.FULL_SONG_TAKE_RUNS ?? 1));
const fileOf = (prefix, format) => `${prefix}-${format.toLowerCase().replace(/[^a-z0-9]+/g, '')}.${format.startsWith('MP3') ? 'mp3' : 'wav'}`;
const PHASES = new Set((process.env.FULL_SONG_PHASES ?? 'alone,edits,roll,mix,cycles,export,open').split(',').map((name) => name.trim()));
const phase = (name) => PHASES.has(name);
// How long any one step may take (FULL_SONG_WAIT seconds; an hour by default).
const WORK = { timeout: 1000 * Number(process.env.FULL_SONG_WAIT ?? 3600) };

const load = () => loadavg()[0].toFixed(1);
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(0)} MiB`;
const log = (text) => console.log(`[${new Date().toISOString().slice(11, 19)} load ${load()}] ${text}`);

// ---------------------------------------------------------------------------------------------
// The song's files.

// Phrases of four notes with a rest after each, a tenth of a semitone sharp; every singer sings
// its own line, a scale step apart, so that no two tracks are the same.
const LINE = [57, 59, 60, 62, 64, 65, 67, 65, 64, 62, 60, 59];
const NOTE_SECONDS = 0.45;
const REST_SECONDS = 0.6;

function singing(wav, voice) {
  const samples = new Float32Array(SECONDS * RATE);
  const phrase = 4 * NOTE_SECONDS + REST_SECONDS;
  let phase = 0;
  for (let frame = 0; frame < samples.length; frame += 1) {
    const time = frame / RATE;
    const inPhrase = time % phrase;
    if (inPhrase >= 4 * NOTE_SECONDS) continue;
    const note = Math.floor(time / phrase) * 4 + Math.floor(inPhrase / NOTE_SECONDS);
    const midi = LINE[(note + voice) % LINE.length] + 0.1 + (voice % 3) * 0.05;
    phase += (2 * Math.PI * 440 * 2 ** ((midi - 69) / 12)) / RATE;
    const within = (inPhrase % NOTE_SECONDS) / NOTE_SECONDS;
    samples[frame] = 0.35 * Math.min(1, within * 12, (1 - within) * 12) * wav.voiced(phase);
  }
  return wav.monoWav16(RATE, samples);
}

// Chords of the line's key, a bar each, as sawtooth pads on both channels.
function backing(wav) {
  const frames = SECONDS * RATE;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  const chords = [[48, 52, 55], [53, 57, 60], [55, 59, 62], [48, 52, 55]];
  const bar = 2.4;
  for (let frame = 0; frame < frames; frame += 1) {
    const time = frame / RATE;
    const chord = chords[Math.floor(time / bar) % chords.length];
    let value = 0;
    for (const midi of chord) {
      const hz = 440 * 2 ** ((midi - 69) / 12);
      value += ((time * hz) % 1) - 0.5;
    }
    const beat = Math.exp(-8 * ((time * 100 / 60) % 1));
    left[frame] = 0.08 * value + 0.1 * beat * Math.sin(2 * Math.PI * 60 * time);
    right[frame] = 0.08 * value - 0.1 * beat * Math.sin(2 * Math.PI * 60 * time);
  }
  return wav.wav16(RATE, [left, right]);
}

// ---------------------------------------------------------------------------------------------
// Processes and their memory.

function statusOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(text)?.[1] ?? 0) * 1024;
    return { rss: kb('VmRSS'), peak: kb('VmHWM') };
  } catch {
    return { rss: 0, peak: 0 };
  }
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

/**
 * Chromium's renderers and GPU process started by this script: the page's memory. Chromium's
 * own user-interface renderer is not the page and is left out; the spare renderer Chromium keeps
 * ready for the next site is turned off at launch for the same reason.
 */
function pageProcesses() {
  const found = [];
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    let command;
    try {
      command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    const kind = command.includes('--type=renderer') ? 'renderer' : command.includes('--type=gpu-process') ? 'gpu' : null;
    if (kind === null || command.includes('--top-chrome-webui')) continue;
    for (let up = parentOf(pid), hops = 0; up > 1 && hops < 8; up = parentOf(up), hops += 1) {
      if (up === process.pid) {
        found.push({ pid, kind });
        break;
      }
    }
  }
  return found;
}

function memory(server) {
  const backEnd = statusOf(server.pid);
  const page = pageProcesses().map(({ pid }) => statusOf(pid));
  return {
    backEnd: backEnd.rss,
    backEndPeak: backEnd.peak,
    page: page.reduce((sum, entry) => sum + entry.rss, 0),
    pagePeak: page.reduce((sum, entry) => sum + entry.peak, 0),
  };
}

/** After a forced collection: the page's memory, its script heap and its live audio buffers. */
async function collected(page, server) {
  const session = await page.context().newCDPSession(page);
  try {
    await session.send('HeapProfiler.collectGarbage');
    const heap = await session.send('Runtime.getHeapUsage');
    const live = await page.evaluate(() => window.__liveBuffers());
    return `after a collection: ${memoryText(memory(server))}; script heap ${mib(heap.usedSize)}, ${live.count} live audio buffers ${mib(live.bytes)}`;
  } finally {
    await session.detach();
  }
}

const memoryText = (m) =>
  `back end ${mib(m.backEnd)} (peak ${mib(m.backEndPeak)}), page ${mib(m.page)} (peaks summed ${mib(m.pagePeak)})`;

/** CPU seconds of each thread of a process, by thread name. */
function threadTimes(pid) {
  const times = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ticks = Number(fields[11]) + Number(fields[12]);
      times.set(`${task}:${name}`, ticks / 100);
    } catch {
      // a thread that ended
    }
  }
  return times;
}

function timed(command, args) {
  const started = performance.now();
  const result = spawnSync(command, args, { stdio: 'ignore' });
  if (result.status !== 0) throw new Error(`${command} failed`);
  return performance.now() - started;
}

// ---------------------------------------------------------------------------------------------
// The page, watched from inside: every source started on an audio context, every fetch and the
// mouse-ups, on the page's clock.

const PROBE = `
(() => {
  const LARGE_BODY = 1 << 20;
  const probe = { starts: [], fetches: [], mouseups: [], decodes: [], longTasks: [] };
  window.__probe = probe;
  // Every task that held the page's main thread for 50 ms or more.
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) probe.longTasks.push({ at: entry.startTime, ms: entry.duration });
  }).observe({ type: 'longtask' });
  // Marks for a trace of the page (FULL_SONG_TRACE); cheap enough to leave on.
  const mark = (name) => performance.mark(\`bench \${name}\`);
  const started = new WeakSet();
  // The live mix's plug-in delay in seconds, as its processor last reported it ("vst-delay"): what
  // the mix plays comes out that much later, so a note audition is heard until its source's end
  // plus this, and the page counts it as playing until then.
  probe.mixLatency = 0;
  const NativeWorkletNode = AudioWorkletNode;
  window.AudioWorkletNode = function AudioWorkletNode(context, ...rest) {
    const node = new NativeWorkletNode(context, ...rest);
    if (context instanceof AudioContext) {
      node.port.addEventListener('message', (event) => {
        if (event.data?.type === 'vst-delay') probe.mixLatency = event.data.frames / context.sampleRate;
      });
    }
    return node;
  };
  window.AudioWorkletNode.prototype = NativeWorkletNode.prototype;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    const buffer = this.buffer;
    probe.starts.push({ at: performance.now(), seconds: buffer ? buffer.duration : 0, live: this.context instanceof AudioContext, fresh: buffer !== null && !started.has(buffer), latency: probe.mixLatency });
    mark(\`start \${buffer ? buffer.duration.toFixed(0) : 0} s\`);
    if (buffer !== null) started.add(buffer);
    return start.apply(this, args);
  };
  // Every audio buffer the page makes or decodes, held weakly: what stays alive after a collection.
  const buffers = new Set();
  const tracked = (buffer) => (buffers.add(new WeakRef(buffer)), buffer);
  const NativeBuffer = AudioBuffer;
  window.AudioBuffer = function AudioBuffer(...args) { return tracked(new NativeBuffer(...args)); };
  window.AudioBuffer.prototype = NativeBuffer.prototype;
  const createBuffer = BaseAudioContext.prototype.createBuffer;
  BaseAudioContext.prototype.createBuffer = function (...args) { return tracked(createBuffer.apply(this, args)); };
  window.__liveBuffers = () => {
    let count = 0, bytes = 0;
    for (const ref of buffers) {
      const buffer = ref.deref();
      if (buffer === undefined) buffers.delete(ref);
      else (count += 1), (bytes += buffer.length * buffer.numberOfChannels * 4);
    }
    return { count, bytes };
  };
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (...args) {
    const entry = { sent: performance.now(), done: null, seconds: 0 };
    probe.decodes.push(entry);
    const promise = decode.apply(this, args);
    promise.then((buffer) => { tracked(buffer); entry.done = performance.now(); entry.seconds = buffer.duration; }, () => {});
    return promise;
  };
  // A buffer the page fills again in place (a new render into the last one's buffer) is new audio
  // once more: its samples are handed out for writing.
  const channelData = AudioBuffer.prototype.getChannelData;
  AudioBuffer.prototype.getChannelData = function (...args) {
    started.delete(this);
    return channelData.apply(this, args);
  };
  // The page's own reader fills the new buffer with copyToChannel: the decode ends there. A
  // song-length buffer is filled a slice at a time, and a mark costs 10-20 ms under the tracer, so
  // one entry (ended by the fill's first copy, as when each copy had its own) and two marks stand
  // for each fill of a buffer: at its first copy (a buffer's first, or one from its start again)
  // and at the copy that reaches its end.
  const copy = AudioBuffer.prototype.copyToChannel;
  const filling = new WeakSet();
  AudioBuffer.prototype.copyToChannel = function (source, channel, offset = 0) {
    const first = !filling.has(this) || (channel === 0 && offset === 0);
    const entry = first ? { sent: performance.now(), done: null, seconds: this.duration } : null;
    if (first) filling.add(this), mark(\`copyToChannel \${this.duration.toFixed(0)} s\`);
    const result = copy.call(this, source, channel, offset);
    if (entry !== null) (entry.done = performance.now()), probe.decodes.push(entry);
    if (channel === this.numberOfChannels - 1 && offset + source.length >= this.length) mark('copied');
    return result;
  };
  const plain = window.fetch;
  window.fetch = async function (input, init) {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const entry = { path: new URL(url, location.href).pathname, sent: performance.now(), answered: null };
    probe.fetches.push(entry);
    mark(\`sent \${entry.path}\`);
    // Chromium hands the driver every request body inside one protocol message, and a song-sized
    // body (a staged backing, an export, a chain step's audio) makes it longer than Node's
    // longest string. The same bytes sent as a blob reach the server unchanged and stay out of
    // that message; the copy into the blob is the bench's own cost.
    const body = init?.body;
    if ((body instanceof ArrayBuffer || ArrayBuffer.isView(body)) && body.byteLength > LARGE_BODY) {
      init = { ...init, body: new Blob([body]) };
    }
    const response = await plain.call(this, input, init);
    entry.answered = performance.now();
    mark(\`answered \${entry.path}\`);
    // What a render really processed (the bench's own read of a copy of the reply).
    if (entry.path.endsWith('/tune_audio') && response.ok) response.clone().json().then((reply) => (entry.processing = reply?.processing ?? null), () => {});
    paths.set(response, entry.path);
    return response;
  };
  // A command a worker of the page sends and reads for it (a message that carries the request):
  // sent when posted, answered when the worker's reply reaches the page, its body read and
  // decoded by then.
  // A render read as the frames that changed ("VRCH") is written over the one held right after
  // it is read, before the page's next task: that ends its decode, of the whole render.
  const changesWritten = (sent, path) => {
    const entry = { sent, done: null, seconds: Infinity, path };
    probe.decodes.push(entry);
    setTimeout(() => {
      entry.done = performance.now();
      mark('changes written');
    }, 0);
  };
  const NativeWorker = Worker;
  window.Worker = function Worker(...args) {
    const worker = new NativeWorker(...args);
    let asked = null;
    const post = worker.postMessage;
    worker.postMessage = function (message, ...rest) {
      const url = message?.request?.url;
      if (typeof url === 'string') {
        asked = { path: new URL(url, location.href).pathname, sent: performance.now(), answered: null };
        probe.fetches.push(asked);
        mark(\`sent \${asked.path} (worker)\`);
      }
      return post.call(this, message, ...rest);
    };
    worker.addEventListener('message', (event) => {
      if (asked === null) return;
      const entry = asked;
      asked = null;
      entry.answered = performance.now();
      mark(\`answered \${entry.path} (worker)\`);
      if (event.data?.kind === 'changes') changesWritten(entry.answered, entry.path);
    });
    return worker;
  };
  window.Worker.prototype = NativeWorker.prototype;
  // The page reads a song-sized reply as it arrives, straight into the buffer it plays: that read
  // ends the decode. A reply's length in seconds is its bytes as 24-bit mono at 48 kHz.
  const paths = new WeakMap();
  const readers = new WeakMap();
  const bodyOf = Object.getOwnPropertyDescriptor(Response.prototype, 'body').get;
  Object.defineProperty(Response.prototype, 'body', {
    get() {
      const stream = bodyOf.call(this);
      if (stream !== null && paths.has(this)) paths.set(stream, paths.get(this));
      return stream;
    },
  });
  const getReader = ReadableStream.prototype.getReader;
  ReadableStream.prototype.getReader = function (...args) {
    const reader = getReader.apply(this, args);
    if (paths.has(this)) {
      readers.set(reader, { path: paths.get(this), sent: null, bytes: 0, pieces: 0, ended: false });
      probe.reading = (probe.reading ?? 0) + 1;
    }
    return reader;
  };
  const ended = (state) => {
    if (state === undefined || state.ended) return;
    state.ended = true;
    probe.reading -= 1;
    mark(\`read \${state.path} \${(state.bytes / 1048576).toFixed(1)} MiB in \${state.pieces} pieces\`);
    if (!state.changes) {
      probe.decodes.push({ sent: state.sent, done: performance.now(), seconds: state.bytes / (48_000 * 3), path: state.path });
      return;
    }
    changesWritten(state.sent, state.path);
  };
  for (const Reader of [ReadableStreamDefaultReader, ReadableStreamBYOBReader]) {
    const read = Reader.prototype.read;
    Reader.prototype.read = async function (...args) {
      const state = readers.get(this);
      if (state !== undefined && state.sent === null) state.sent = performance.now();
      const result = await read.apply(this, args);
      if (state !== undefined) {
        if (result.done) ended(state);
        else {
          const value = result.value;
          if (state.pieces === 0) state.changes = value.byteLength >= 4 && String.fromCharCode(value[0], value[1], value[2], value[3]) === 'VRCH';
          (state.bytes += value.byteLength), (state.pieces += 1);
        }
      }
      return result;
    };
    const cancel = Reader.prototype.cancel;
    Reader.prototype.cancel = function (...args) {
      ended(readers.get(this));
      return cancel.apply(this, args);
    };
  }
  const body = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = async function () {
    const bytes = await body.call(this);
    mark(\`body \${(bytes.byteLength / 1048576).toFixed(1)} MiB\`);
    return bytes;
  };
  // Which elements run CSS transitions, by tag and class (FULL_SONG_TRACE prints them).
  probe.transitions = {};
  addEventListener('transitionrun', (event) => {
    const target = event.target;
    const name = \`\${target.tagName?.toLowerCase()}.\${String(target.className?.baseVal ?? target.className ?? '').split(' ').join('.')} \${event.propertyName}\`;
    probe.transitions[name] = (probe.transitions[name] ?? 0) + 1;
  }, true);
  addEventListener('mouseup', () => {
    probe.mouseups.push(performance.now());
    mark('mouseup');
  }, true);
})();
`;

const probe = (page) => page.evaluate(() => window.__probe);
const pageNow = (page) => page.evaluate(() => performance.now());

function watchCommands(page) {
  const inFlight = new Map();
  let lastChange = Date.now();
  const key = (request) => {
    const path = new URL(request.url()).pathname;
    return request.method() === 'POST' && path.startsWith('/ipc/') ? path : null;
  };
  page.on('request', (request) => {
    if (key(request) === null) return;
    inFlight.set(request, key(request));
    lastChange = Date.now();
  });
  const done = (request) => {
    if (!inFlight.delete(request)) return;
    lastChange = Date.now();
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return {
    /** Waits until no command has been in flight for QUIET_MS. */
    async settle(page) {
      const end = Date.now() + WORK.timeout;
      while (Date.now() < end) {
        if (inFlight.size === 0 && Date.now() - lastChange >= QUIET_MS) return;
        await page.waitForTimeout(200);
      }
      throw new Error(`commands still in flight: ${[...inFlight.values()].join(', ')}`);
    },
    pending: () => [...inFlight.values()],
  };
}

// ---------------------------------------------------------------------------------------------
// The walk.

const stage = (page) => page.locator('.app').getAttribute('data-workflow-stage');

// `what` names the wait, or is a function that says how far it got; a long wait says so each minute.
async function until(page, check, what) {
  const started = Date.now();
  const end = started + WORK.timeout;
  const text = () => (typeof what === 'function' ? what() : what);
  let said = started;
  while (Date.now() < end) {
    if (await check()) return;
    await page.waitForTimeout(200);
    if (Date.now() - said >= 60_000) {
      said = Date.now();
      // Whether the page still waits on the back end: replies not answered, bodies not read to their end.
      const seen = await probe(page).catch(() => null);
      const unanswered = (seen?.fetches ?? []).filter((entry) => entry.answered === null).map((entry) => entry.path);
      log(`still waiting for ${text()} after ${seconds(said - started)}; the page awaits replies: ${unanswered.join(', ') || 'none'}, bodies being read: ${seen?.reading ?? 0}`);
    }
  }
  const seen = await probe(page).catch(() => null);
  throw new Error(`gave up waiting for ${text()}; the page saw ${JSON.stringify(seen)?.slice(-3000)}`);
}

async function importLead(page, path) {
  await page.getByRole('button', { name: 'Import a vocal…' }).click();
  await page.locator('.lead-import').getByRole('button', { name: 'By path…', exact: true }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Preview this file', exact: true }).click();
  const use = page.getByRole('button', { name: 'Import this WAV', exact: true });
  await until(page, () => use.isEnabled().catch(() => false), 'the lead preview');
  await use.click();
  await until(page, async () => (await stage(page)) === 'imported', 'the lead import');
  await workspace(page, 'Piano roll');
  await page.getByRole('button', { name: 'Analyse vocal', exact: true }).click();
  await until(page, async () => (await stage(page)) === 'review', 'the lead analysis');
  await workspace(page, 'Tracks');
  await until(page, async () => (await page.locator('.lead-import .render-badge').first().textContent()) === 'Current', 'the lead render');
}

async function addBacking(page, path) {
  await workspace(page, 'Tracks');
  await page.locator('.backing-panel').getByRole('button', { name: 'By path…' }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Preview this file', exact: true }).click();
  const use = page.getByRole('button', { name: 'Use as backing track' });
  await until(page, () => use.isEnabled().catch(() => false), 'the backing preview');
  await use.click();
}

async function addHarmonies(page, commands) {
  await workspace(page, 'Tracks');
  const panel = page.getByRole('region', { name: 'Harmonies' });
  const detect = panel.getByRole('button', { name: 'Detect chords' });
  if (await detect.isVisible()) {
    // The chords may arrive on their own meanwhile (the button then goes): either way they come.
    await detect.click({ timeout: 10_000 }).catch(() => {});
    await until(page, async () => /\d+ chords/.test((await panel.locator('.harmony-chords').textContent()) ?? ''), 'the chords');
  }
  const voices = page.locator('.tracks-row[data-kind="harmony"]');
  for (const [index, steps] of HARMONIES.entries()) {
    await panel.getByLabel('New voice', { exact: true }).selectOption(String(steps));
    await panel.getByRole('button', { name: 'Add harmony' }).click();
    await until(page, async () => (await voices.count()) === index + 1, `harmony voice ${index + 1}`);
    // A voice added once the song's chords are in follows them, one added before sings the scale:
    // each voice is set as the walk wants it, so that no two tracks sing the same voice (the page
    // renders such a pair once, and the edit-render cycles count a render per track).
    const following = index >= HARMONIES.length - FOLLOWING;
    // A voice's row offers Select once its first render is in.
    const select = voices.nth(index).getByRole('button', { name: /^Select / });
    await until(page, () => select.isVisible(), `harmony voice ${index + 1} rendered`);
    await select.click();
    await until(page, async () => (await voices.nth(index).getAttribute('data-selected')) !== null, `harmony voice ${index + 1} selected`);
    const voice = page.locator('.tracks-selected-panel');
    // The settings and their disclosure stay as the last voice left them.
    const fold = voice.locator('.track-controls-head button[aria-expanded="false"]');
    if ((await fold.count()) > 0) await fold.first().click();
    const follow = voice.getByRole('switch', { name: 'Follow the chords' });
    if (!(await follow.isVisible())) await voice.getByRole('button', { name: 'Voice, interval and sections' }).click();
    const wanted = String(following);
    await until(page, () => follow.isEnabled().catch(() => false), `harmony voice ${index + 1}'s chord switch`);
    if ((await follow.getAttribute('aria-checked')) !== wanted) await follow.click();
    await until(page, async () => (await follow.getAttribute('aria-checked')) === wanted, `harmony voice ${index + 1} ${following ? 'following' : 'not following'} the chords`);
    await commands.settle(page);
  }
  // Every row shows its voice's status until the voice's first render is in, then its controls.
  await until(page, async () => (await voices.locator('.tracks-select').count()) === HARMONIES.length, 'every harmony voice');
}

async function placeChains(page, singerName) {
  await workspace(page, 'Chain');
  await until(page, async () => /plugins$/.test((await page.locator('.plugin-browser .plugin-list').getAttribute('aria-label')) ?? ''), 'the plug-in list');
  const insert = async () => {
    const before = await page.locator('.chain-card').count();
    await page.locator('.plugin-browser').getByRole('button', { name: PLUGIN, exact: true }).click();
    await until(page, async () => (await page.locator('.chain-card').count()) === before + 1, `${PLUGIN} placed`);
  };
  await page.getByRole('tablist', { name: 'Track' }).getByRole('tab', { name: /^Vocals?/ }).click();
  await insert();
  await page.getByRole('tab', { name: new RegExp(`^${singerName}`) }).click();
  await insert();
  await page.getByRole('tablist', { name: 'Track' }).getByRole('tab', { name: /^Harmonies/ }).click();
  await insert();
}

async function setPlaying(page, playing) {
  const transport = page.getByRole('region', { name: 'Transport' });
  const button = transport.getByRole('button', { name: playing ? 'Play' : 'Pause', exact: true });
  if (await button.isVisible()) await button.click();
}

/** Picks the vocal in the roll, shows a 30 s span and returns the notes' bars near the middle. */
async function rollOn(page, vocalIndex) {
  await workspace(page, 'Piano roll');
  const vocal = page.getByLabel('Vocal to edit');
  if (await vocal.isVisible()) {
    // The choice is shut while the song's work runs (at full size, eight voices re-rendering).
    await until(page, () => vocal.isEnabled(), 'the choice of vocal');
    await vocal.selectOption({ index: vocalIndex });
  }
  await until(page, async () => (await page.locator('g[data-note-id][data-editable="true"]').count()) >= 3, 'notes in the roll');
  // The view stays where the bench puts it while the song plays.
  const follow = page.getByRole('button', { name: 'Follow playhead' });
  if ((await follow.getAttribute('aria-pressed')) === 'true') await follow.click();
  await showSpan(page, 30);
}

/**
 * Drags a note one lane up and times the way to the new render playing: mouse-up, the
 * render command sent and answered, the new audio fetched and decoded; then Play, and the new
 * buffer started in the mix. The drag's own audition stops the song, so the bench presses Play as
 * soon as the new audio is decoded and counts only the page's part of that wait. A singer has
 * no automatic apply: the bench presses Apply at once and nothing is taken off.
 */
let edits = 0;
// How long a drag may go without asking for a render before it counts as no change.
const NO_RENDER_MS = 30_000;

class NoRender extends Error {}
class Stop extends Error {}

/** The edit on the next note whenever a drag changed nothing. */
async function anEdit(page, commands, options) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      if (process.env.FULL_SONG_TRACE === undefined) return await editToHear(page, commands, options);
      // With FULL_SONG_TRACE set to a folder, each edit is traced there and its timeline printed.
      const path = join(process.env.FULL_SONG_TRACE, `edit-${edits + 1}.json`);
      await commands.settle(page);
      await page.evaluate(() => (window.__probe.transitions = {}));
      // On until every command the edit set off is answered: a lead edit's harmony voices are
      // rendered again and arrive after its own render plays.
      const edit = await traced(browser, page, path, async () => {
        const heard = await editToHear(page, commands, options);
        await commands.settle(page);
        return heard;
      });
      const moved = Object.entries((await probe(page)).transitions).sort((a, b) => b[1] - a[1]).slice(0, 8);
      log(`timeline of edit ${edits} (${path}):\n${timeline(path).join('\n')}\n  transitions: ${moved.map(([name, count]) => `${name} ×${count}`).join(', ')}`);
      return edit;
    } catch (failure) {
      if (!(failure instanceof NoRender) || attempt >= 5) throw failure;
      log('a drag changed nothing; the next note');
    }
  }
}

async function editToHear(page, commands, { singer = false } = {}) {
  const vocalSeconds = 0.95 * SECONDS;
  // Every edit raises a note not edited before, so that each one is a change to render.
  edits += 1;
  await commands.settle(page);
  await setPlaying(page, false);
  const plot = await page.locator('.roll-plot').boundingBox();
  const labels = page.locator('.roll-lane-label');
  const laneHeight = (await labels.nth(1).boundingBox()).y - (await labels.nth(0).boundingBox()).y;
  // Notes are not editable while a render of the vocal runs; the bench waits for them.
  let box = null;
  await until(
    page,
    async () => {
      const boxes = await page.locator('g[data-note-id][data-editable="true"]').evaluateAll((items) =>
        items.map((item) => {
          const rect = item.getBoundingClientRect();
          return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
        }),
      );
      const inView = boxes.filter(
        (candidate) =>
          candidate.width > 0 &&
          candidate.x > plot.x + 20 &&
          candidate.x + candidate.width < plot.x + plot.width - 20 &&
          candidate.y - laneHeight > plot.y + 5 &&
          candidate.y + candidate.height < Math.min(plot.y + plot.height, page.viewportSize().height) - 5,
      );
      box = inView.length === 0 ? null : inView[(3 * edits) % inView.length];
      return box !== null;
    },
    'an editable note bar in view',
  );
  const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const before = await pageNow(page);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y - laneHeight, { steps: 4 });
  await page.mouse.up();
  const upAt = (await probe(page)).mouseups.filter((at) => at >= before).at(-1);
  // A singer's edits are applied by hand: the bench presses Apply right after the drag (the button
  // says "Update correction" once an earlier render is out of date), as soon as it takes a press.
  const apply = page.getByRole('button', { name: /^(Apply correction|Update correction|Apply pitch & rhythm)$/ });
  if (singer) {
    await until(page, () => apply.isEnabled().catch(() => false), "the singer's apply button");
    await apply.click();
  }
  let tune = null;
  let fetched = null;
  let decoded = null;
  // A drag that lands on the note's own pitch (snapped to the scale) changes nothing.
  const asked = Date.now() + NO_RENDER_MS;
  while (Date.now() < asked && !(await probe(page)).fetches.some((entry) => entry.sent >= upAt && entry.path.endsWith('/tune_audio'))) {
    await page.waitForTimeout(200);
  }
  if (Date.now() >= asked) throw new NoRender();
  await until(
    page,
    async () => {
      const seen = await probe(page);
      tune = seen.fetches.find((entry) => entry.sent >= upAt && entry.path.endsWith('/tune_audio') && entry.answered !== null) ?? null;
      if (tune === null) return false;
      fetched = seen.fetches.find((entry) => entry.sent >= tune.answered && entry.path.endsWith('/corrected_audio') && entry.answered !== null) ?? null;
      if (fetched === null) return false;
      decoded = seen.decodes.find((entry) => entry.sent >= fetched.answered && entry.done !== null && entry.seconds >= vocalSeconds) ?? null;
      return decoded !== null;
    },
    'the new render decoded',
  );
  await page.waitForTimeout(100);
  const pressed = await pageNow(page);
  await setPlaying(page, true);
  let heard = null;
  await until(
    page,
    async () => {
      heard = (await probe(page)).starts.find((entry) => entry.at >= pressed && entry.live && entry.fresh && entry.seconds >= vocalSeconds) ?? null;
      return heard !== null;
    },
    'the new render playing',
  );
  await setPlaying(page, false);
  const played = heard.at - pressed;
  // The automatic apply waits for the drag's note audition to end; when its source ended and when
  // it was last heard (the mix's plug-in delay later), from the mouse-up.
  const audition = (await probe(page)).starts.find((entry) => entry.at >= upAt && entry.live && entry.seconds < vocalSeconds);
  const auditionEnd = audition === undefined ? 0 : audition.at + 1000 * audition.seconds - upAt;
  const auditionHeard = audition === undefined ? 0 : auditionEnd + 1000 * audition.latency;
  const total = decoded.done - upAt - (singer ? 0 : AUTO_APPLY_MS) + played;
  return {
    processing: tune.processing ?? null,
    audition: auditionEnd,
    heard: auditionHeard,
    // From the moment the automatic apply may start (the audition heard to its end, then the
    // wait) to the new render playing: what the page and the back end take of the edit to hear.
    afterWait: singer ? null : total - auditionHeard,
    total,
    sent: tune.sent - upAt,
    rendered: tune.answered - tune.sent,
    fetched: fetched.answered - tune.answered,
    decoded: decoded.done - fetched.answered,
    played,
  };
}

async function setFormants(page, on, vocalIndex) {
  await workspace(page, 'Tracks');
  const lead = page.getByRole('button', { name: 'Select Lead vocal' });
  if (vocalIndex === 0 && (await lead.isVisible())) await lead.click();
  const toggle = page.getByRole('switch', { name: 'Preserve timbre' });
  if (!(await toggle.isVisible())) await page.getByText('Vibrato, tone and timing').click();
  if (((await toggle.getAttribute('aria-checked')) === 'true') === on) return;
  // The lead's switch is applied by itself 650 ms later: the song is re-rendered whole then,
  // before any edit is timed, not folded into the next edit.
  const from = await pageNow(page);
  await toggle.click();
  await until(
    page,
    async () => (await probe(page)).fetches.some((entry) => entry.sent >= from && entry.path.endsWith('/tune_audio') && entry.answered !== null),
    'the render after the timbre switch',
  );
}

const editText = (name, edit, yardstick) =>
  `${name}: ${seconds(edit.total)} (${(edit.total / yardstick).toFixed(2)}x soundstretch; ${edit.afterWait === null ? '' : `from the auto-apply's start ${seconds(edit.afterWait)}; `}to send ${seconds(edit.sent)} (the note's audition ends at ${seconds(edit.audition)}${edit.heard > edit.audition + 1 ? `, heard until ${seconds(edit.heard)} through the mix's plug-in delay` : ''}), render ${seconds(edit.rendered)}${edit.processing ? ` (${edit.processing.processedSeconds.toFixed(1)} s processed, ${edit.processing.reusedSections} of ${edit.processing.sections} sections reused)` : ''}, fetch ${seconds(edit.fetched)}, decode ${seconds(edit.decoded)}, Play to sound ${seconds(edit.played)})`;

/**
 * With FULL_SONG_PROFILE set, the page's main thread is profiled while `during` runs and the
 * functions that took the most time themselves are printed.
 */
async function profiled(page, what, during) {
  if (process.env.FULL_SONG_PROFILE === undefined) return during();
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 1000 });
  await session.send('Profiler.start');
  try {
    return await during();
  } finally {
    const { profile } = await session.send('Profiler.stop');
    const self = new Map();
    const interval = (profile.endTime - profile.startTime) / Math.max(1, profile.samples.length) / 1000;
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    for (const id of profile.samples) {
      const frame = byId.get(id).callFrame;
      const name = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}:${frame.columnNumber + 1}`;
      self.set(name, (self.get(name) ?? 0) + interval);
    }
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 12);
    log(`profile of ${what}: ${top.map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`).join('; ')}`);
    await session.detach();
  }
}

/**
 * Exports through the dialog as a user would: `content` is the dialog's content choice, `effects`
 * the switch. Timed on the page's clock from the Export button's click to the outcome notice (the
 * bench's own polling adds nothing), beside the dialog's own steps; with FULL_SONG_TRACE set to a
 * folder, the export is traced there as `trace`.json and its longest main-thread tasks printed.
 */
async function exportAs(page, format, path, { content = 'Corrected vocal + instrumental', effects = true, trace = null } = {}) {
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Export' });
  const contentField = dialog.getByLabel('Content', { exact: true });
  if (await contentField.isVisible()) await contentField.selectOption({ label: content });
  const effectsSwitch = dialog.getByRole('switch', { name: 'Effects' });
  if (((await effectsSwitch.getAttribute('aria-checked')) === 'true') !== effects) await effectsSwitch.click();
  await dialog.getByLabel('Format').selectOption({ label: format });
  await dialog.getByLabel('Destination file').fill(path);
  // The click and the arrival of this export's notice, on the page's clock: the last export's
  // notice stays until this one starts, so the new one counts only once the old one went.
  await page.evaluate(() => {
    const seen = { clicked: null, notice: null, phases: [] };
    window.__exportSeen = seen;
    // On the document: the dialog may draw its button anew before the click.
    const clicked = (event) => {
      const button = event.target instanceof Element ? event.target.closest('.export-dialog button') : null;
      if (button === null || !/^Export (mix|vocal)…$/.test(button.textContent ?? '')) return;
      seen.clicked = performance.now();
      document.removeEventListener('click', clicked, true);
    };
    document.addEventListener('click', clicked, true);
    let gone = false;
    const watcher = new MutationObserver(() => {
      // Each step as the progress bar shows it, to the millisecond.
      const phase = document.querySelector('.export-dialog [role="progressbar"]')?.getAttribute('aria-label') ?? null;
      if (phase !== null && seen.clicked !== null && seen.phases.at(-1)?.phase !== phase) seen.phases.push({ phase, at: performance.now() });
      const shown = document.querySelector('.export-dialog .alert') !== null;
      if (!shown) gone = true;
      else if (gone && seen.clicked !== null) {
        seen.notice = performance.now();
        performance.mark('bench export notice');
        watcher.disconnect();
      }
    });
    watcher.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-label'] });
  });
  const started = performance.now();
  // What the browser, the back end and this script spent on the export, user and system.
  const cpuBefore = treeCpuSeconds(process.pid);
  const notice = dialog.locator('.alert');
  const run = () =>
    profiled(page, `the ${format} export`, async () => {
      await page.evaluate(() => performance.mark('bench export clicked'));
      await dialog.getByRole('button', { name: /^Export (mix|vocal)…$/ }).click();
      await until(page, () => page.evaluate(() => window.__exportSeen.notice !== null), `the ${format} export`);
    });
  const tracePath = trace === null || process.env.FULL_SONG_TRACE === undefined ? null : join(process.env.FULL_SONG_TRACE, `${trace}.json`);
  // The helper's runs for the chain renders and their input files, beside the page's requests for them.
  const helpers = watchJobs(served.pid, jobs);
  const helpersFrom = performance.now();
  // The page's clock on this script's.
  const pageOffset = (await page.evaluate(() => performance.timeOrigin)) - performance.timeOrigin;
  try {
    if (tracePath === null) await run();
    else await traced(browser, page, tracePath, run);
  } finally {
    helpers.stop();
  }
  const polled = performance.now() - started;
  const cpu = treeCpuSeconds(process.pid) - cpuBefore;
  const seen = await page.evaluate(() => window.__exportSeen);
  const took = seen.clicked !== null && seen.notice !== null ? seen.notice - seen.clicked : polled;
  const blocked = (await probe(page)).longTasks
    .filter((task) => task.at >= seen.clicked && task.at <= seen.notice)
    .sort((a, b) => b.ms - a.ms);
  const renders = (await probe(page)).fetches
    .filter((entry) => entry.path.endsWith('/vst3_chain_render') && entry.sent >= seen.clicked && entry.answered !== null)
    .sort((a, b) => a.sent - b.sent);
  const runs = helpers.since(helpersFrom);
  const inputs = helpers.jobsSince(helpersFrom);
  // Each render's way, from its request on: the helper's input begun and whole (the body's upload,
  // written as it arrives), the helper's run, the answer on the page (the reply read by then).
  // Paired in the order sent: the first sent is the first whose input appears; its helper is the one
  // started on that job folder (the helpers need not start in the order their inputs appeared).
  const way = (entry, index) => {
    const at = (time) => seconds(time - (entry.sent + pageOffset));
    const input = inputs[index];
    const run = input === undefined ? runs[index] : runs.find((span) => span.args.includes(input.job));
    const upload = input === undefined ? 'input not seen' : `input ${at(input.input)}-${at(input.written)}`;
    const helper = run === undefined ? 'helper not seen' : `helper ${at(run.start)}-${at(run.end)}`;
    const ratio = run === undefined ? '' : ` (${((entry.answered - entry.sent) / (run.end - run.start)).toFixed(2)}x its helper's run)`;
    return `sent ${seconds(entry.sent - renders[0].sent)} after the first: ${upload}, ${helper}, answer ${seconds(entry.answered - entry.sent)}${ratio}`;
  };
  const chains =
    `chain renders from request to answer ${renders.map((entry) => seconds(entry.answered - entry.sent)).join(', ') || 'none'}; the helper's own runs ${runs.map((span) => seconds(span.end - span.start)).join(', ') || 'none'}` +
    (renders.length === 0 ? '' : `; each from its request: ${renders.map(way).join('; ')}`);
  const text = await notice.textContent();
  const steps = await dialog.getByRole('list', { name: 'Export steps' }).locator('li').allTextContents();
  const total = await dialog.locator('.export-timing-total').textContent().catch(() => '');
  await dialog.getByRole('button', { name: 'Close export' }).click();
  let longest = null;
  if (tracePath !== null) {
    log(`timeline of the ${format} export (${tracePath}):\n${timeline(tracePath).join('\n')}`);
    longest = longestTasks(tracePath, 3);
  }
  // From the click to the first step, each step as shown, and from the last step to the notice.
  const marks = seen.clicked === null || seen.notice === null ? [] : [{ phase: 'to the first step', at: seen.clicked }, ...seen.phases, { phase: null, at: seen.notice }];
  const shown = marks.slice(0, -1).map((mark, index) => `${mark.phase.replace(/…$/, '')} ${(marks[index + 1].at - mark.at).toFixed(0)} ms`);
  const phases = shown.length === 0 ? '' : `to the millisecond: ${shown.join(', ')} (the last up to the notice)`;
  return { took, cpu, text, steps: phases === '' ? steps : [...steps, phases], total, longest, blocked, clicked: seen.clicked, chains };
}

/** The longest tasks of the page's main thread during an export, from the page and from a trace. */
const longestText = (done) =>
  `; main thread held ${done.blocked.length === 0 ? 'never 50 ms or more' : `longest ${done.blocked.slice(0, 4).map((task) => `${task.ms.toFixed(0)} ms at ${seconds(task.at - done.clicked)}`).join(', ')} (${done.blocked.length} tasks of 50 ms or more)`}` +
  (done.longest === null ? '' : `; traced: ${done.longest.map(taskText).join(', ')}`);

// ---------------------------------------------------------------------------------------------

const folder = mkdtempSync(join(tmpdir(), 'varelune-full-song-'));
const plugins = join(folder, 'plugins');
mkdirSync(plugins);
symlinkSync(join('/usr/lib/vst3', `${PLUGIN}.vst3`), join(plugins, `${PLUGIN}.vst3`));
// The back end's job folders go where the export's watch finds them.
const jobs = join(folder, 'jobs');
mkdirSync(jobs);
const env = { ...process.env, TMPDIR: jobs, VARELUNE_VST3_PATH: plugins, XDG_CACHE_HOME: join(folder, 'cache'), XDG_DATA_HOME: join(folder, 'data') };
const frames = SECONDS * RATE;
// The song's files are written once per length and kept for the next run.
const songFolder = join(tmpdir(), `varelune-full-song-files-${SECONDS}`);
mkdirSync(songFolder, { recursive: true });
const wav = await wavModule(root, folder);
const written = (name, make) => {
  const path = join(songFolder, name);
  if (statSync(path, { throwIfNoEntry: false }) === undefined) writeFileSync(`${path}.part`, make()), renameSync(`${path}.part`, path);
  return path;
};
log(`the song's files (a ${SECONDS} s lead, ${SINGERS} singers and a stereo backing at ${RATE} Hz) in ${songFolder}`);
const leadPath = written('lead.wav', () => singing(wav, 0));
const singerPaths = [];
for (let k = 1; k <= SINGERS; k += 1) singerPaths.push(written(`singer${String(k).padStart(2, '0')}.wav`, () => singing(wav, k)));
const backingPath = written('backing.wav', () => backing(wav));

const soundstretch = () => timed('soundstretch', [leadPath, join(folder, 'stretched.wav'), '-pitch=1']);
const yardstickBefore = soundstretch();
log(`yardstick: soundstretch -pitch=1 on the lead's whole file ${seconds(yardstickBefore)}`);

const report = [];
const note = (text) => {
  report.push(`[load ${load()}] ${text}`);
  log(text);
  highest.after = text;
};

/**
 * The page's highest memory in the run: its renderers' and GPU process's resident memory summed
 * every quarter second. Their VmHWM peaks are each process's own and need not coincide, so their
 * sum overstates it; the figure at the sample point misses the MP3 export's encoders, which have
 * ended by then.
 */
const highest = { page: 0, after: '', at: '' };
setInterval(() => {
  const page = pageProcesses().reduce((sum, { pid }) => sum + statusOf(pid).rss, 0);
  if (page > highest.page) Object.assign(highest, { page, at: highest.after });
}, 250).unref();

let served = await serveWith(env);
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required', '--disable-features=SpareRendererForSitePerProcess'],
});
withoutDriverCopies(browser);

/**
 * The driver enables Chromium's Network domain on the page's session and on each worker's with
 * the default buffers, and the renderer then keeps a copy of every response body under the
 * per-body limit (20 MB) and of every ArrayBuffer request body, for the driver to ask for later:
 * hundreds of MiB in the page's memory at 120 s that a user's window, with no driver, never holds.
 * Every session of the driver's connection, workers started later included, enables the domain
 * with no buffers instead; its request and response events, which the bench reads, are the same.
 * A second session of our own would not do: the buffers are each session's.
 */
function withoutDriverCopies(launched) {
  const connection = launched._connection.toImpl?.(launched)?._connection;
  if (typeof connection?._rawSend !== 'function') throw new Error("the driver's connection to Chromium is out of reach: the page's memory would count the driver's copies of bodies");
  const send = connection._rawSend.bind(connection);
  const unbuffered = { maxTotalBufferSize: 0, maxResourceBufferSize: 0, maxPostDataSize: 0 };
  connection._rawSend = (session, method, params) => send(session, method, method === 'Network.enable' ? { ...params, ...unbuffered } : params);
}

async function serveWith(environment) {
  const { url, child } = await serve(binary, environment);
  // The back end's line for each harmony voice it renders: how many regions it reused.
  const harmony = [];
  // A chunk of the pipe may end inside a line: the rest of it comes with the next chunk.
  let partial = '';
  child.stderr.on('data', (chunk) => {
    const lines = (partial + chunk.toString('utf8')).split('\n');
    partial = lines.pop();
    harmony.push(...lines.filter((line) => line.startsWith('native harmony: ')));
  });
  return { url, child, pid: child.pid, harmony };
}

/** The harmony renders since `from` (an index into served.harmony): regions reused of all, and seconds processed. */
function harmonyText(from) {
  let reused = 0, regions = 0, processed = 0, voices = 0, hits = 0;
  for (const line of served.harmony.slice(from)) {
    const counts = /(\d+) of (\d+) regions reused; ([\d.]+)s processed/.exec(line);
    voices += 1;
    if (counts === null) hits += 1;
    else (reused += Number(counts[1])), (regions += Number(counts[2])), (processed += Number(counts[3]));
  }
  return `${voices} harmony renders (${hits} from disk), ${reused} of ${regions} regions reused, ${processed.toFixed(1)} s processed`;
}

async function openPage(url) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(120_000);
  await page.addInitScript({ content: PROBE });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const commands = watchCommands(page);
  await page.goto(url);
  await until(page, async () => (await page.locator('.shell-status').getAttribute('data-state')) === 'connected', 'the shell');
  return { page, errors, commands };
}

/** Opens a saved song in the running (fresh) server's page and times it up to the first play. */
async function openSaved(sessionPath) {
  const { page, errors, commands } = await openPage(served.url);
  if (process.env.FULL_SONG_TRACE === undefined || !phase('open')) return openAndPlay(page, errors, commands, sessionPath);
  // With FULL_SONG_TRACE set to a folder and the open phase asked for, the open is traced there
  // and its timeline printed.
  const path = join(process.env.FULL_SONG_TRACE, 'open.json');
  const opened = await traced(browser, page, path, () => openAndPlay(page, errors, commands, sessionPath));
  log(`timeline of the open (${path}):\n${timeline(path).join('\n')}`);
  return opened;
}

async function openAndPlay(page, errors, commands, sessionPath) {
  const started = performance.now();
  const from = await pageNow(page);
  await page.getByRole('button', { name: 'File' }).click();
  await page.getByRole('group', { name: 'File' }).getByRole('button', { name: 'Open session…' }).click();
  await page.getByLabel('Session file path').fill(sessionPath);
  await page.getByRole('button', { name: 'Open session', exact: true }).click();
  await until(page, async () => (await page.locator('.session-name').textContent()) === 'Opened', 'the open');
  const opened = performance.now() - started;
  await page.evaluate(() => performance.mark('bench opened'));
  // Play is pressed as soon as the transport takes it; the press counts from the open's start.
  const play = page.getByRole('region', { name: 'Transport' }).getByRole('button', { name: 'Play', exact: true });
  await until(page, () => play.isEnabled().catch(() => false), 'Play enabled');
  const enabled = performance.now() - started;
  await page.evaluate(() => performance.mark('bench Play enabled'));
  const playAt = await pageNow(page);
  await play.click();
  await until(page, async () => (await probe(page)).starts.some((entry) => entry.at >= playAt && entry.live), 'the first play');
  const firstPlay = performance.now() - started;
  // Printed at once: the settle below waits for every harmony voice, minutes when they render afresh.
  log(`open: opened ${seconds(opened)}, Play enabled ${seconds(enabled)}, first play ${seconds(firstPlay)}`);
  await setPlaying(page, false);
  await commands.settle(page);
  const settled = performance.now() - started;
  const steps = (await probe(page)).fetches;
  const step = (name) => {
    const entry = steps.find((fetch) => fetch.path.endsWith(`/${name}`) && fetch.answered !== null);
    return entry === undefined ? 'not seen' : seconds(entry.answered - entry.sent);
  };
  note(`open in a fresh server: prepare ${step('prepare_session')}, backing ${step('prepared_backing')}, activate ${step('activate_session')}; opened ${seconds(opened)}, Play enabled ${seconds(enabled)}, first play ${seconds(firstPlay)}, all work settled ${seconds(settled)}; first play ${(firstPlay / (16 * yardstickBefore)).toFixed(2)}x sixteen soundstretch runs (goal under 1)`);
  const slow = steps.filter((fetch) => fetch.answered !== null && (fetch.answered - fetch.sent >= 500 || process.env.FULL_SONG_TRACE !== undefined));
  note(`  the open's commands ${process.env.FULL_SONG_TRACE === undefined ? 'of 0.5 s or more' : ''} (start, time): ${slow.map((fetch) => `${fetch.path.split('/').pop()} ${seconds(fetch.sent - from)} ${seconds(fetch.answered - fetch.sent)}`).join(', ')}`);
  note(`after the open: ${memoryText(memory(served))}`);
  if (errors.length > 0) note(`page errors: ${errors.join(' | ')}`);
  return { page, commands };
}

/** Exports the song open in the page as WAV and MP3, each step's time noted. */
async function exportBoth(page) {
  const formats = FORMATS?.map((format) => [format, fileOf('song', format)]) ?? [['WAV 24-bit', 'song.wav'], ['MP3 320 kbps', 'song.mp3']];
  for (const [format, name] of formats) {
    const out = join(KEPT_EXPORTS ?? folder, name);
    rmSync(out, { force: true });
    const done = await exportAs(page, format, out, { trace: `export-${name.replace('.', '-')}` });
    const size = statSync(out, { throwIfNoEntry: false })?.size ?? 0;
    note(`export ${format}: ${seconds(done.took)}, ${(SECONDS / (done.took / 1000)).toFixed(1)}x real time, CPU ${done.cpu.toFixed(2)} s, ${mib(size)}; ${done.text}; ${done.total}${longestText(done)}`);
    for (const step of done.steps) note(`  ${step}`);
    note(`  ${done.chains}`);
  }
}

/**
 * The lead alone (a take) exported through the dialog as the corrected vocal without effects: as
 * WAV 24-bit (the back end's copy of the render), WAV 16-bit and MP3 320 kbps (the page's decode,
 * encode and write), each step's time noted.
 */
async function exportTake(page) {
  const formats = FORMATS?.map((format) => [format, fileOf('take', format)]) ?? [['WAV 24-bit', 'take24.wav'], ['WAV 16-bit', 'take16.wav'], ['MP3 320 kbps', 'take.mp3']];
  const tookMp3 = [];
  for (const [format, name] of formats) {
    for (let run = 0; run < (format === 'MP3 320 kbps' ? TAKE_RUNS : 1); run += 1) {
      const out = join(KEPT_EXPORTS ?? folder, name);
      rmSync(out, { force: true });
      const done = await exportAs(page, format, out, { content: 'Corrected vocal', effects: false, trace: `take-${name.replace('.', '-')}` });
      const size = statSync(out, { throwIfNoEntry: false })?.size ?? 0;
      note(`take as ${format}: ${seconds(done.took)} from Export to the notice, ${(SECONDS / (done.took / 1000)).toFixed(1)}x real time, CPU ${done.cpu.toFixed(2)} s, ${mib(size)}; ${done.text}; ${done.total}${longestText(done)}`);
      for (const step of done.steps) note(`  ${step}`);
      if (format === 'MP3 320 kbps') tookMp3.push(done.took / 1000);
    }
  }
  const render = formats.find(([format]) => format === 'WAV 24-bit');
  const mp3 = formats.find(([format]) => format === 'MP3 320 kbps');
  if (render !== undefined && mp3 !== undefined) {
    await libraryEncode(join(KEPT_EXPORTS ?? folder, render[1]), join(KEPT_EXPORTS ?? folder, mp3[1]), tookMp3);
  }
}

/**
 * The take's render (its WAV 24-bit export) encoded by the page's encoder code on one core in this
 * process, as one worker encodes it, TAKE_RUNS times: its median against the page's MP3 export's,
 * from the click to the notice, and whether the page wrote the very bytes one encoder writes.
 */
async function libraryEncode(renderPath, mp3Path, pageTimes) {
  const { encode, wavLayout, readWavChannels } = await bundledForNode(
    folder,
    'encoding',
    "export { encode } from './src/workers/encoding';\nexport { wavLayout, readWavChannels } from './src/domain/audio/wavSamples';",
  );
  const bytes = new Uint8Array(readFileSync(renderPath));
  const layout = wavLayout(bytes);
  const times = [];
  let written = null;
  for (let run = 0; run < TAKE_RUNS; run += 1) {
    const channels = readWavChannels(bytes, layout);
    const started = performance.now();
    const reply = encode({ channels, sampleRate: layout.sampleRate, format: 'mp3-320' });
    times.push((performance.now() - started) / 1000);
    written = new Uint8Array(reply.bytes);
  }
  const middle = (values) => quantile([...values].sort((a, b) => a - b), 0.5);
  const same = Buffer.from(written).equals(readFileSync(mp3Path));
  note(
    `take as MP3 320 kbps against the encoder library on one core in Node (${layout.channels} channel(s), ${layout.frames} frames): ` +
      `page ${middle(pageTimes).toFixed(2)} s (median of ${pageTimes.length}: ${pageTimes.map((t) => t.toFixed(2)).join(', ')}), ` +
      `library ${middle(times).toFixed(2)} s (median of ${times.length}: ${times.map((t) => t.toFixed(2)).join(', ')}), ` +
      `ratio ${(middle(pageTimes) / middle(times)).toFixed(2)}; the page's file ${same ? 'is' : 'is NOT'} the library's bytes`,
  );
}

/**
 * The roll's frame gaps while panned at a 30 s and a 120 s span, against the idle page's; with
 * FULL_SONG_TRACE set to a folder, each pan is traced there and where its time went printed.
 */
async function rollPhase(page) {
  await rollOn(page, 0);
  await page.mouse.move(0, 0);
  const idle = await frameGaps(page, () => page.waitForTimeout(5_000));
  note(describe('roll, idle page', idle));
  for (const span of [30, 120]) {
    const shown = await showSpan(page, span);
    let steps = 0;
    const measure = () =>
      frameGaps(page, async () => {
        steps = await pan(page);
      });
    const trace = process.env.FULL_SONG_TRACE === undefined ? null : join(process.env.FULL_SONG_TRACE, `pan-${span}s.json`);
    const panning = trace === null ? await measure() : await traced(browser, page, trace, measure);
    const ratio = quantile(panning, 0.95) / quantile(idle, 0.5);
    // A span as long as the song shows all of it: the wheel steps then move nothing.
    const whole = span >= SECONDS ? ', the whole song (a pan moves nothing: measure it on a longer song)' : '';
    note(`${describe(`roll, ${span} s span (shown ${shown?.toFixed(1)} s${whole}), ${steps} wheel steps`, panning)}; p95 / idle p50 ${ratio.toFixed(2)} (goal at most 1.25)`);
    if (trace !== null) note(`where the time went (${trace}):\n${threadTotals(trace).join('\n')}`);
  }
}

/** Edit to hear at full size: the lead with each engine, then singer01; `alone` holds the lead-alone edits to compare with. */
async function fullSongEdits(page, commands, alone) {
  for (const [name, formants] of [['stretcher', false], ['voice shifter', true]]) {
    await setFormants(page, formants, 0);
    await commands.settle(page);
    await rollOn(page, 0);
    const edit = await anEdit(page, commands);
    note(editText(`edit to hear, full song, lead, ${name}`, edit, yardstickBefore));
    if (name in alone) note(`  against the lead alone: ${(edit.total / alone[name].total).toFixed(2)}x (goal at most 1.2x)`);
  }
  await setFormants(page, false, 0);
  await commands.settle(page);
  await rollOn(page, 1);
  const singerEdit = await anEdit(page, commands, { singer: true });
  note(editText('edit to hear, full song, singer01, stretcher', singerEdit, yardstickBefore));
}

/** Resident memory against the song's decoded audio, the goals' measure. */
function memoryAgainstDecoded(m) {
  const decodedBackEnd = (SINGERS + 1) * frames * (2 + 4 + 8 + 3) + frames * 4;
  const decodedPage = (SINGERS + 1 + HARMONIES.length + 2) * frames * 4;
  note(`decoded audio: back end ${mib(decodedBackEnd)} (${SINGERS + 1} vocals: 2 bytes a frame of file, 4 + 8 decoded, 3 rendered; the backing's 4 bytes a frame of file), page ${mib(decodedPage)} (${SINGERS + 1 + HARMONIES.length} mono tracks and a stereo backing as 32-bit floats)`);
  note(`peak RSS / decoded audio: back end ${(m.backEndPeak / decodedBackEnd).toFixed(2)}x (goal at most 2.5x), page ${(m.page / decodedPage).toFixed(2)}x (goal at most 2x)`);
  note(`the page's highest memory in the run: ${mib(highest.page)}, ${(highest.page / decodedPage).toFixed(2)}x its decoded audio (goal at most 2x), after "${highest.at.slice(0, 60)}"`);
}

if (KEPT_SESSION !== null && statSync(KEPT_SESSION, { throwIfNoEntry: false }) !== undefined) {
  try {
    const { page, commands } = await openSaved(KEPT_SESSION);
    if (phase('edits')) {
      // A song just opened has no rendered sections in the back end's memory, so its first edit
      // renders the lead whole. The switch to the voice shifter here, and back to the stretcher for
      // the first timed edit, render it whole with each engine first, as the built song's run has.
      await setFormants(page, true, 0);
      await commands.settle(page);
      await fullSongEdits(page, commands, {});
    }
    if (phase('roll')) await rollPhase(page);
    if (phase('export')) await exportBoth(page);
    memoryAgainstDecoded(memory(served));
    note(`yardstick again: soundstretch ${seconds(soundstretch())} (before ${seconds(yardstickBefore)})`);
  } finally {
    await browser.close();
    served.child.kill('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  }
  process.exit(0);
}

try {
  let { page, errors, commands } = await openPage(served.url);
  let started = performance.now();
  await importLead(page, leadPath);
  await commands.settle(page);
  note(`lead imported, analysed and rendered in ${seconds(performance.now() - started)}`);
  const memoryCurve = [[1, memory(served)]];
  note(`one vocal: ${memoryText(memoryCurve[0][1])}`);

  await rollOn(page, 0);
  const alone = {};
  for (const [name, formants] of phase('alone') ? [['stretcher', false], ['voice shifter', true]] : []) {
    await setFormants(page, formants, 0);
    await commands.settle(page);
    await rollOn(page, 0);
    alone[name] = await anEdit(page, commands);
    note(editText(`edit to hear, lead alone, ${name}`, alone[name], yardstickBefore));
  }
  await setFormants(page, false, 0);
  await commands.settle(page);
  if (phase('take')) await exportTake(page);
  // Asked for the lead alone only, the run ends here, before the song is built.
  if ([...PHASES].every((name) => name === 'alone' || name === 'take')) throw new Stop();

  started = performance.now();
  for (const [index, path] of singerPaths.entries()) {
    const name = `singer${String(index + 1).padStart(2, '0')}`;
    await addSinger(page, path, name, (check, what) => until(page, check, what));
    await commands.settle(page);
    const vocals = index + 2;
    if ([2, 4, 8, 16].includes(vocals) || vocals === SINGERS + 1) {
      const m = memory(served);
      memoryCurve.push([vocals, m]);
      note(`${vocals} vocals: ${memoryText(m)}`);
    }
  }
  note(`${SINGERS} singers added and analysed in ${seconds(performance.now() - started)}`);

  started = performance.now();
  await addBacking(page, backingPath);
  await commands.settle(page);
  note(`backing added in ${seconds(performance.now() - started)}`);

  started = performance.now();
  await addHarmonies(page, commands);
  await commands.settle(page);
  note(`${HARMONIES.length} harmony voices rendered in ${seconds(performance.now() - started)}`);

  await placeChains(page, 'singer01');
  await commands.settle(page);
  note(`${PLUGIN} on the lead, singer01 and the harmony bus; ${memoryText(memory(served))}`);

  if (phase('edits')) await fullSongEdits(page, commands, alone);

  // The roll with sixteen vocals loaded.
  if (phase('roll')) await rollPhase(page);

  // The mix processor while everything plays.
  if (phase('mix')) {
    const renderers = pageProcesses().filter((entry) => entry.kind === 'renderer');
    const before = renderers.map(({ pid }) => threadTimes(pid));
    const playFrom = performance.now();
    await setPlaying(page, true);
    await page.waitForTimeout(PLAY_MS);
    await setPlaying(page, false);
    const played = (performance.now() - playFrom) / 1000;
    const busiest = [];
    renderers.forEach(({ pid }, index) => {
      for (const [thread, cpu] of threadTimes(pid)) {
        const spent = cpu - (before[index].get(thread) ?? 0);
        if (spent > 0.05) busiest.push([`${pid}/${thread}`, spent]);
      }
    });
    busiest.sort((a, b) => b[1] - a[1]);
    const worklet = busiest.find(([thread]) => /AudioWorklet|Audio/.test(thread));
    note(`playing everything for ${played.toFixed(1)} s: ${busiest.slice(0, 6).map(([thread, spent]) => `${thread} ${spent.toFixed(2)} s`).join(', ')}`);
    if (worklet !== undefined) note(`mix processor (thread ${worklet[0]}): ${((100 * worklet[1]) / played).toFixed(1)} % of its budget (goal under 50 %)`);
  }

  // Ten edit-render cycles.
  if (phase('cycles')) {
    await rollOn(page, 0);
    const cyclesFrom = memory(served);
    note(`before the edit-render cycles: ${memoryText(cyclesFrom)}`);
    note(`  ${await collected(page, served)}`);
    for (let cycle = 0; cycle < CYCLES; cycle += 1) {
      const [from, cycleStart] = [served.harmony.length, performance.now()];
      await anEdit(page, commands);
      // Every voice follows the lead's correction: the cycle ends when all of them are rendered
      // again (the page asks for one at a time, and may pause between them longer than the settle).
      await until(
        page,
        async () => served.harmony.length - from >= HARMONIES.length,
        () => `every harmony voice again (${served.harmony.length - from} of ${HARMONIES.length} rendered; commands in flight: ${commands.pending().join(', ') || 'none'})`,
      );
      await commands.settle(page);
      note(`edit-render cycle ${cycle + 1} in ${seconds(performance.now() - cycleStart)}: ${memoryText(memory(served))}; ${harmonyText(from)}`);
    }
    const cyclesTo = memory(served);
    note(`after ${CYCLES} edit-render cycles: ${memoryText(cyclesTo)}; back end ${(cyclesTo.backEnd / cyclesFrom.backEnd).toFixed(3)}x, page ${(cyclesTo.page / cyclesFrom.page).toFixed(3)}x of before (goal within 5 %)`);
    note(`  ${await collected(page, served)}`);
    if (process.env.FULL_SONG_SNAPSHOT !== undefined) {
      const session = await page.context().newCDPSession(page);
      const chunks = [];
      session.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
      await session.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
      writeFileSync(process.env.FULL_SONG_SNAPSHOT, chunks.join(''));
      await session.detach();
    }
  }

  if (phase('export')) await exportBoth(page);

  // Save, then open in a fresh server.
  const sessionPath = KEPT_SESSION ?? join(folder, 'song.vlsession');
  started = performance.now();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByLabel('Session file path').fill(sessionPath);
  const save = async () => {
    await page.evaluate(() => performance.mark('bench save clicked'));
    await page.getByRole('button', { name: 'Save session', exact: true }).click();
    await until(page, async () => (await page.locator('.session-name').textContent()) === 'Saved', 'the save');
    await page.evaluate(() => performance.mark('bench saved'));
  };
  // With FULL_SONG_TRACE set to a folder, the save is traced there and its timeline printed.
  const saveTrace = process.env.FULL_SONG_TRACE === undefined ? null : join(process.env.FULL_SONG_TRACE, 'save.json');
  if (saveTrace === null) await save();
  else await traced(browser, page, saveTrace, save);
  note(`saved in ${seconds(performance.now() - started)}, ${mib(statSync(sessionPath).size)}`);
  if (saveTrace !== null) {
    log(`timeline of the save (${saveTrace}):\n${timeline(saveTrace).join('\n')}`);
    note(`  save's longest main-thread tasks: ${longestTasks(saveTrace, 3).map(taskText).join(', ')}`);
  }
  const peakFull = memory(served);
  note(`full song: ${memoryText(peakFull)}`);
  if (errors.length > 0) note(`page errors: ${errors.join(' | ')}`);

  if (phase('open')) {
    await page.close();
    // The song is saved; the server is stopped outright, as a crash or a power cut would leave it.
    const ended = new Promise((done) => served.child.once('exit', done));
    served.child.kill('SIGKILL');
    await ended;
    served = await serveWith(env);
    await openSaved(sessionPath);
  }

  const yardstickAfter = soundstretch();
  note(`yardstick again: soundstretch ${seconds(yardstickAfter)} (before ${seconds(yardstickBefore)})`);
  memoryAgainstDecoded(peakFull);
  console.log(`\nSummary (${SECONDS} s tracks, load average at the end ${loadavg().map((value) => value.toFixed(1)).join(' ')}):`);
  for (const line of report) console.log(`  ${line}`);
} catch (failure) {
  if (!(failure instanceof Stop)) {
    const shot = join(tmpdir(), 'varelune-full-song-failure.png');
    for (const context of browser.contexts()) for (const open of context.pages()) await open.screenshot({ path: shot }).catch(() => {});
    console.error(`failed; the page as it was: ${shot}`);
    throw failure;
  }
  console.log(`\nSummary (the lead alone, load average ${loadavg().map((value) => value.toFixed(1)).join(' ')}):`);
  for (const line of report) console.log(`  ${line}`);
} finally {
  await browser.close();
  served.child.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
}
