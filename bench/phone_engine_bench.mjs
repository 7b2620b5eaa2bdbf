#!/usr/bin/env node
// The phone engine timed under Node against its native twin: run by hand after a build with
//   node bench/phone_engine_bench.mjs [build dir, default build]
// A generated 300 s mono 32 kHz take (the longest the phone edition takes) is loaded (decode
// and analysis) and rendered with a key, in the module and in the twin. Prints the module's
// size, both times, the ratio (goal: the module within 2x of the twin) and the module's memory
// after load and after render. Then the npm package pitchy (a dev dependency of web/) measures
// the same take's 15,000 windows of 2048 samples, 640 apart, for comparison with the module's
// load (decode and analysis together; goal: 3x faster than pitchy).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] ?? 'build');
process.env.VARELUNE_PHONE_WASM = join(build, 'engine/wasm/varelune_phone.wasm');
process.env.VARELUNE_PHONE_TWIN = join(build, 'engine/varelune_phone_twin');
const { Engine, compileModule, vocal, wav16 } = await import('../engine/tests/harness.mjs');

const RATE = 32_000;
const notes = [];
for (let i = 0, t = 0.3; t < 299; i++, t += 0.75) {
  notes.push({ start: t, length: 0.6, midi: 55 + ((i * 5) % 12) + (i % 2 ? 0.3 : -0.25) });
}
const wav = wav16(vocal(notes, RATE), RATE);
const render = JSON.stringify({
  op: 'render',
  settings: {
    profile: 'natural', preserveFormants: false, preserveVibrato: false, keyOverride: { tonic: 'C', scale: 'major' },
    correctionAmount: 1, correctionSpeedMs: 20, noteOverrides: [],
  },
});

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;
const mib = (bytes) => (bytes / 1048576).toFixed(1);

console.log(`module: ${statSync(process.env.VARELUNE_PHONE_WASM).size} bytes`);
const module = compileModule();
const engine = new Engine(module);
let t0 = process.hrtime.bigint();
const loaded = engine.load(wav);
const moduleLoad = seconds(t0);
if (loaded.status !== 0) throw new Error(JSON.stringify(loaded.reply));
const afterLoad = engine.x.memory.buffer.byteLength;
t0 = process.hrtime.bigint();
const rendered = engine.command(render);
const moduleRender = seconds(t0);
if (rendered.status !== 0) throw new Error(JSON.stringify(rendered.reply));
const afterRender = engine.x.memory.buffer.byteLength;

const dir = mkdtempSync(join(tmpdir(), 'varelune-phone-bench-'));
try {
  writeFileSync(join(dir, 'take.wav'), wav);
  writeFileSync(join(dir, 'render.json'), render);
  t0 = process.hrtime.bigint();
  execFileSync(process.env.VARELUNE_PHONE_TWIN, [dir, join(dir, 'take.wav')]);
  const twinLoad = seconds(t0);
  t0 = process.hrtime.bigint();
  execFileSync(process.env.VARELUNE_PHONE_TWIN, [dir, join(dir, 'take.wav'), join(dir, 'render.json')]);
  const twinRender = seconds(t0) - twinLoad;
  const same = Buffer.compare(readFileSync(join(dir, '1.bin')), Buffer.from(rendered.audio)) === 0;
  console.log(`load:   module ${moduleLoad.toFixed(2)} s, twin ${twinLoad.toFixed(2)} s, ratio ${(moduleLoad / twinLoad).toFixed(2)}`);
  console.log(`render: module ${moduleRender.toFixed(2)} s, twin ${twinRender.toFixed(2)} s, ratio ${(moduleRender / twinRender).toFixed(2)}`);
  console.log(`render bytes equal to the twin's: ${same}`);
  console.log(`module memory: ${mib(afterLoad)} MiB after load, ${mib(afterRender)} MiB after render`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

const require = createRequire(resolve(import.meta.dirname, '../web/package.json'));
const { PitchDetector } = await import(require.resolve('pitchy'));
const samples = vocal(notes, RATE);
const WINDOW = 2048;
const HOP = 640;
const detector = PitchDetector.forFloat32Array(WINDOW);
const window = new Float32Array(WINDOW);
let windows = 0;
let voiced = 0;
t0 = process.hrtime.bigint();
for (let start = 0; windows < 15_000 && start + WINDOW <= samples.length; start += HOP, windows++) {
  window.set(samples.subarray(start, start + WINDOW));
  const [, clarity] = detector.findPitch(window, RATE);
  if (clarity > 0.9) voiced++;
}
const pitchy = seconds(t0);
console.log(`pitchy: ${windows} windows in ${pitchy.toFixed(2)} s (${voiced} clear); module load ${(pitchy / moduleLoad).toFixed(2)}x faster`);
