// What a bench reads of processes in /proc: the back end's helpers' start and end, and the CPU
// time of a process tree.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

/** The processes `pid` started that still run, as /proc lists a process's children. */
export function childrenOf(pid) {
  const found = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list !== '') found.push(...list.split(' ').map(Number));
    }
  } catch {
    // the process ended
  }
  return found;
}

/**
 * Watches `pid`'s children every few milliseconds: each one's start and end on performance.now().
 * `tick` runs at each look as well.
 */
export function watchChildren(pid, tick = () => {}) {
  // Children already running (a live chain's helper) started before the watch: never counted.
  const seen = new Map(childrenOf(pid).map((child) => [child, { start: -Infinity, end: null, args: [] }]));
  const timer = setInterval(() => {
    const now = performance.now();
    const alive = new Set(childrenOf(pid));
    for (const child of alive) {
      if (!seen.has(child)) seen.set(child, { start: now, end: null, args: [] });
      // Read at every look while it runs: a child seen between its fork and its exec still shows
      // ours, and one that has ended but is not yet reaped shows none.
      const span = seen.get(child);
      const args = argumentsOf(child);
      if (args !== null && args.length > 0) span.args = args;
    }
    for (const [child, span] of seen) if (span.end === null && !alive.has(child)) span.end = now;
    tick(now);
  }, 2);
  return {
    /** The children that started after `from` and have ended, in the order they started; each with its command line. */
    since: (from) => [...seen.values()].filter((span) => span.start >= from && span.end !== null).sort((a, b) => a.start - b.start),
    stop: () => clearInterval(timer),
  };
}

/** A process's command line, or null once it has ended. */
function argumentsOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((arg) => arg !== '');
  } catch {
    return null;
  }
}

/** The size of a file, or -1 while there is none. */
function sizeOf(path) {
  try {
    return statSync(path).size;
  } catch {
    return -1;
  }
}

/**
 * `watchChildren` of the back end, which also watches its job folders under `jobs` (its TMPDIR):
 * for each, when its "input.wav" appeared and when it last grew, on performance.now().
 */
export function watchJobs(pid, jobs) {
  const folders = new Map();
  const watch = watchChildren(pid, (now) => {
    let roots = [];
    try {
      roots = readdirSync(jobs).map((name) => join(jobs, name));
    } catch {
      // no job yet
    }
    for (const root of roots) {
      let names = [];
      try {
        names = readdirSync(root);
      } catch {
        continue;
      }
      for (const name of names) {
        const job = join(root, name);
        const entry = folders.get(job) ?? { job, input: null, written: null, size: -1 };
        const size = sizeOf(join(job, 'input.wav'));
        if (size >= 0 && entry.input === null) entry.input = now;
        if (size > entry.size) (entry.size = size), (entry.written = now);
        folders.set(job, entry);
      }
    }
  });
  return {
    ...watch,
    /** The job folders (`job`, its path) whose input appeared after `from`, in the order they appeared. */
    jobsSince: (from) => [...folders.values()].filter((entry) => entry.input !== null && entry.input >= from).sort((a, b) => a.input - b.input),
  };
}

const TICKS_PER_SECOND = 100;

/** A page of memory on the machines the benches run on, in bytes. */
const PAGE_BYTES = 4096;

/**
 * What `root` and every process below it that still runs have used so far: CPU seconds (user and
 * system) and the fresh memory their minor page faults touched, in MiB.
 */
export function treeUsage(root) {
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The command name may hold spaces and brackets; the fields start after its last ')'.
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(entry), { parent: Number(fields[1]), faults: Number(fields[7]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended while the list was read.
    }
  }
  let ticks = 0;
  let faults = 0;
  for (const [pid, stat] of stats) {
    for (let at = pid; at > 1 && stats.has(at); at = stats.get(at).parent) {
      if (at === root) {
        ticks += stat.ticks;
        faults += stat.faults;
        break;
      }
    }
  }
  return { cpuSeconds: ticks / TICKS_PER_SECOND, freshMiB: (faults * PAGE_BYTES) / (1024 * 1024) };
}

/** CPU seconds (user and system) used so far by `root` and every process below it that still runs. */
export function treeCpuSeconds(root) {
  return treeUsage(root).cpuSeconds;
}

/**
 * The page's modules for Node: `contents`, a module of exports from paths under web/, bundled with
 * esbuild into `folder` as `name`.mjs and imported.
 */
export async function bundledForNode(folder, name, contents) {
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
  const esbuild = createRequire(join(root, 'web/package.json'))('esbuild');
  const outfile = join(folder, `${name}.mjs`);
  await esbuild.build({
    stdin: { contents, resolveDir: join(root, 'web'), loader: 'ts' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile,
    logLevel: 'error',
  });
  return import(pathToFileURL(outfile).href);
}

/** The page's Vite development server and a headless Chromium (VARELUNE_CHROMIUM or Debian's). */
export async function startDevPage() {
  const web = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
  const require = createRequire(join(web, 'package.json'));
  const { createServer } = await import(require.resolve('vite'));
  const { chromium } = require('playwright-core');
  const server = await createServer({
    root: web,
    configFile: join(web, 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, hmr: false, watch: null },
  });
  await server.listen();
  const browser = await chromium.launch({
    executablePath: process.env.VARELUNE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  return { server, browser };
}
