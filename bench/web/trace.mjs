// A Chromium performance trace of one step of a page bench, read back as the page's timeline:
// the marks the bench's probe left (performance.mark names starting "bench "), then every task of
// at least MIN_TASK_MS on the page's main thread and on its workers, each with where its time
// went (the JavaScript functions that ran in it, by their own time, and the collector), all in
// milliseconds from the first mark.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';

const CATEGORIES = [
  'toplevel',
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'blink.user_timing',
  'v8',
  'v8.execute',
  'disabled-by-default-v8.cpu_profiler',
  'disabled-by-default-v8.gc',
];
const MIN_TASK_MS = 8;
const TOP_FUNCTIONS = 5;

/**
 * Runs `during` while Chromium traces the page into `path`, and profiles its main thread into
 * `path`.cpuprofile (the trace's own sampler leaves much of the main thread's time unattributed).
 */
export async function traced(browser, page, path, during) {
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 500 });
  await browser.startTracing(page, { path, categories: CATEGORIES });
  await session.send('Profiler.start');
  try {
    return await during();
  } finally {
    const { profile } = await session.send('Profiler.stop');
    writeFileSync(`${path}.cpuprofile`, JSON.stringify(profile));
    await browser.stopTracing();
    await session.detach();
  }
}

const ms = (us) => (us / 1000).toFixed(1);

function threadNames(events) {
  const names = new Map();
  for (const event of events) {
    if (event.ph === 'M' && event.name === 'thread_name') names.set(`${event.pid}:${event.tid}`, event.args.name);
  }
  return names;
}

function frameName(frame) {
  const file = (frame.url ?? '').split('/').pop();
  return `${frame.functionName || '(anonymous)'}${file ? ` ${file}:${(frame.lineNumber ?? 0) + 1}` : ''}`;
}

/** The samples of a DevTools CPU profile taken on `thread`, on the trace's clock. */
function profileSamples(profile, thread) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, frameName(node.callFrame)]));
  const out = [];
  let time = profile.startTime;
  profile.samples.forEach((id, i) => {
    time += profile.timeDeltas[i] ?? 0;
    out.push({ thread, ts: time, name: nodes.get(id) ?? '?' });
  });
  return out;
}

/** Every JavaScript sample of the trace's CPU profiles: thread, time and the leaf's name. */
function samples(events) {
  const profiles = new Map();
  for (const event of events) {
    if (event.name === 'Profile') {
      profiles.set(`${event.pid}:${event.id}`, { thread: `${event.pid}:${event.tid}`, time: event.args.data.startTime, nodes: new Map() });
    }
  }
  const out = [];
  const chunks = events.filter((event) => event.name === 'ProfileChunk').sort((a, b) => a.ts - b.ts);
  for (const chunk of chunks) {
    const profile = profiles.get(`${chunk.pid}:${chunk.id}`);
    if (profile === undefined) continue;
    const data = chunk.args.data;
    for (const node of data.cpuProfile?.nodes ?? []) profile.nodes.set(node.id, frameName(node.callFrame));
    const ids = data.cpuProfile?.samples ?? [];
    const deltas = data.timeDeltas ?? [];
    for (let i = 0; i < ids.length; i += 1) {
      profile.time += deltas[i] ?? 0;
      out.push({ thread: profile.thread, ts: profile.time, name: profile.nodes.get(ids[i]) ?? '?' });
    }
  }
  return out.sort((a, b) => a.ts - b.ts);
}

/**
 * The tasks of each thread, outermost only, in time order. A task that only runs promise
 * callbacks (a microtask checkpoint) is traced as a RunTask outside the toplevel category, and
 * inner RunTasks repeat their task: counting every RunTask event and then only the outermost one
 * of each stretch counts every task once.
 */
function outermostTasks(events) {
  const runs = events
    .filter((event) => event.ph === 'X' && (event.name === 'ThreadControllerImpl::RunTask' || event.name === 'RunTask'))
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // The profiler's own start, at the beginning of every trace, is no task of the page.
  const starts = events.filter((event) => event.name === 'CpuProfiler::StartProfiling');
  const ends = new Map();
  return runs.filter((event) => {
    const thread = `${event.pid}:${event.tid}`;
    if (event.ts < (ends.get(thread) ?? -Infinity)) return false;
    ends.set(thread, event.ts + event.dur);
    return !starts.some((start) => `${start.pid}:${start.tid}` === thread && start.ts >= event.ts && start.ts < event.ts + event.dur);
  });
}

/**
 * The thread's own CPU time in a task, when the trace has it. On a busy machine a task can last
 * far longer than the thread ran: the rest it waited for a core (a native "(program)" stretch of
 * a few milliseconds' work), which no change to the page's code takes out.
 */
const cpuText = (task) => (task.tdur === undefined ? '' : ` (cpu ${ms(task.tdur)})`);

/** The index of the first of `sorted` (in time order) at or after `ts`. */
function firstFrom(sorted, ts) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sorted[middle].ts < ts) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** The timeline of a trace file as lines of text. */
export function timeline(path) {
  const { traceEvents: events } = JSON.parse(readFileSync(path, 'utf8'));
  const names = threadNames(events);
  const marks = events
    .filter((event) => event.cat?.includes('blink.user_timing') && event.name.startsWith('bench ') && (event.ph === 'R' || event.ph === 'I' || event.ph === 'n' || event.ph === 'b'))
    .sort((a, b) => a.ts - b.ts);
  if (marks.length === 0) return ['no bench marks in the trace'];
  const zero = marks[0].ts;
  // The page's own renderer: the process that holds the marks.
  const pid = marks[0].pid;
  const lines = marks.map((mark) => `  ${ms(mark.ts - zero).padStart(8)} ms  mark ${mark.name.slice(6)}`);
  const main = `${pid}:${marks[0].tid}`;
  let js = samples(events.filter((event) => event.pid === pid));
  if (existsSync(`${path}.cpuprofile`)) {
    js = js.filter((sample) => sample.thread !== main);
    // One by one: a long trace has more samples than a call's arguments may hold.
    for (const sample of profileSamples(JSON.parse(readFileSync(`${path}.cpuprofile`, 'utf8')), main)) js.push(sample);
    js.sort((a, b) => a.ts - b.ts);
  }
  const tasks = outermostTasks(events.filter((event) => event.pid === pid)).filter((event) => event.dur >= MIN_TASK_MS * 1000);
  // The page's own work inside each task: style, layout, paint and events dispatched.
  const kinds = /^(UpdateLayoutTree|Layout|Paint|PrePaint|Layerize|Commit|EventDispatch|ParseHTML|HitTest)$/;
  const children = new Map();
  let open = 0;
  const inner = events.filter((event) => event.pid === pid && event.ph === 'X' && kinds.test(event.name)).sort((a, b) => a.ts - b.ts);
  for (const event of inner) {
    while (open < tasks.length && tasks[open].ts + tasks[open].dur < event.ts) open += 1;
    for (let i = open; i < tasks.length && tasks[i].ts <= event.ts; i += 1) {
      if (tasks[i].tid !== event.tid || event.ts + event.dur > tasks[i].ts + tasks[i].dur) continue;
      if (!children.has(tasks[i])) children.set(tasks[i], []);
      children.get(tasks[i]).push(event);
    }
  }
  const gcs = events.filter((event) => event.pid === pid && event.ph === 'X' && /^(MajorGC|MinorGC|V8\.GC_MARK_COMPACTOR|V8\.GCScavenger)$/.test(event.name)).sort((a, b) => a.ts - b.ts);
  for (const task of tasks) {
    const thread = `${task.pid}:${task.tid}`;
    const end = task.ts + task.dur;
    const own = new Map();
    let count = 0;
    // Only the samples and collections inside the task are looked at: a traced open that runs on
    // for minutes has tens of thousands of tasks and a million samples.
    for (let i = firstFrom(js, task.ts); i < js.length && js[i].ts <= end; i += 1) {
      const sample = js[i];
      if (sample.thread !== thread) continue;
      own.set(sample.name, (own.get(sample.name) ?? 0) + 1);
      count += 1;
    }
    // Samples are spread evenly over the task: each stands for an equal share of its time.
    const share = count === 0 ? 0 : task.dur / count;
    const top = [...own].sort((a, b) => b[1] - a[1]).slice(0, TOP_FUNCTIONS).map(([name, n]) => `${name} ${ms(n * share)}`);
    const rendering = new Map();
    for (const event of children.get(task) ?? []) {
      const name = event.name === 'EventDispatch' ? `${event.args.data.type} events` : event.name;
      const entry = rendering.get(name) ?? { count: 0, us: 0 };
      entry.count += 1;
      entry.us += event.dur;
      rendering.set(name, entry);
    }
    const page = [...rendering].filter(([, entry]) => entry.us >= 5000).sort((a, b) => b[1].us - a[1].us).slice(0, 4)
      .map(([name, entry]) => `${name}${entry.count > 1 ? ` ×${entry.count}` : ''} ${ms(entry.us)}`);
    let gc = 0;
    for (let i = firstFrom(gcs, task.ts); i < gcs.length && gcs[i].ts < end; i += 1) if (gcs[i].tid === task.tid) gc += gcs[i].dur;
    lines.push(
      `  ${ms(task.ts - zero).padStart(8)} ms  ${(names.get(thread) ?? thread).padEnd(22)} ${ms(task.dur).padStart(7)} ms${cpuText(task)}${gc > 0 ? ` (collector ${ms(gc)})` : ''}: ${top.join('; ')}${page.length > 0 ? ` | ${page.join('; ')}` : ''}`,
    );
  }
  return lines.sort((a, b) => Number.parseFloat(a) - Number.parseFloat(b));
}

/**
 * Where the page's threads spent a traced stretch: for each thread of the page's renderer and of
 * the GPU process (compositor, raster workers, the viz thread), the summed time of its top-level
 * tasks and of the rendering steps and collector inside them, in milliseconds.
 */
export function threadTotals(path) {
  const { traceEvents: events } = JSON.parse(readFileSync(path, 'utf8'));
  const names = threadNames(events);
  const steps = /^(ThreadControllerImpl::RunTask|RunTask|FunctionCall|TimerFire|FireAnimationFrame|EventDispatch|UpdateLayoutTree|Layout|PrePaint|Paint|Layerize|Commit|RasterTask|PaintLayer|MinorGC|MajorGC|V8\.GCScavenger|V8\.GC_MARK_COMPACTOR|ProxyMain::BeginMainFrame|Scheduler::BeginFrame|DisplayScheduler::DrawAndSwap|Graphics\.Pipeline|HitTest|ParseHTML|v8\.callFunction)$/;
  const totals = new Map();
  let first = Infinity;
  let last = 0;
  for (const event of events) {
    if (event.ph !== 'X' || !steps.test(event.name)) continue;
    first = Math.min(first, event.ts);
    last = Math.max(last, event.ts + event.dur);
    const thread = names.get(`${event.pid}:${event.tid}`) ?? `${event.pid}:${event.tid}`;
    const key = `${thread.padEnd(26)} ${event.name}`;
    const entry = totals.get(key) ?? { count: 0, us: 0 };
    entry.count += 1;
    entry.us += event.dur;
    totals.set(key, entry);
  }
  return [`  over ${ms(last - first)} ms`, ...[...totals]
    .filter(([, entry]) => entry.us >= 20_000)
    .sort((a, b) => b[1].us - a[1].us)
    .map(([key, entry]) => `  ${key.padEnd(60)} ×${String(entry.count).padStart(5)} ${ms(entry.us).padStart(9)} ms`)];
}

/** One of `longestTasks` as text: how long it held the thread, how much of it the thread ran, and what ran most. */
export const taskText = (task) => `${task.ms.toFixed(0)} ms${task.cpu === null ? '' : ` (cpu ${task.cpu.toFixed(0)})`} (${task.what})`;

/**
 * The `count` longest tasks of the page's main thread in a trace (the renderer that holds the
 * bench's marks), longest first: how long each held the thread and the function that took most of
 * it.
 */
export function longestTasks(path, count) {
  const { traceEvents: events } = JSON.parse(readFileSync(path, 'utf8'));
  const mark = events.find((event) => event.cat?.includes('blink.user_timing') && event.name.startsWith('bench '));
  if (mark === undefined) return [];
  const main = `${mark.pid}:${mark.tid}`;
  let js = samples(events.filter((event) => event.pid === mark.pid)).filter((sample) => sample.thread === main);
  if (existsSync(`${path}.cpuprofile`)) js = profileSamples(JSON.parse(readFileSync(`${path}.cpuprofile`, 'utf8')), main);
  return outermostTasks(events.filter((event) => `${event.pid}:${event.tid}` === main))
    .sort((a, b) => b.dur - a.dur)
    .slice(0, count)
    .map((task) => {
      const own = new Map();
      for (const sample of js) if (sample.ts >= task.ts && sample.ts <= task.ts + task.dur) own.set(sample.name, (own.get(sample.name) ?? 0) + 1);
      const top = [...own].sort((a, b) => b[1] - a[1])[0];
      return { ms: task.dur / 1000, cpu: task.tdur === undefined ? null : task.tdur / 1000, what: top === undefined ? 'no script' : top[0] };
    });
}
