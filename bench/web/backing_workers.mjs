#!/usr/bin/env node
// The backing analyses' speed and memory, run by hand with
//   node bench/web/backing_workers.mjs
// (after `npm ci` in web/). The four analyses (beat grid, chords, key, alignment) are bundled as
// the workers run them and timed in Node on a generated 180 s stereo 44.1 kHz backing (and a
// 600 s one for key and alignment), each reported as times real time; peak resident memory is
// reported over the input's bytes. Goals: at least 30× real time; key and alignment on 600 s
// within a third of their limits (10 s and 15 s); peak memory at most 2× the input.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { build } = createRequire(join(root, 'web/package.json'))('esbuild');
const folder = mkdtempSync(join(tmpdir(), 'varelune-backing-bench-'));
const entry = join(folder, 'entry.ts');
const out = join(folder, 'bundle.mjs');
await build({
  stdin: {
    contents: `
      export { detectBeatGrid } from '${root}/web/src/domain/backing/beatGrid';
      export { recogniseChords } from '${root}/web/src/domain/backing/chords';
      export { detectBackingKey } from '${root}/web/src/domain/backing/backingKey';
      export { alignRecordings } from '${root}/web/src/domain/backing/alignment';
      export { loudestChannel } from '${root}/web/src/domain/backing/channels';
      export { addChords, addClicks, addMelody, eFlatProgression } from '${root}/web/src/testing/songSignals';
    `,
    resolveDir: root,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: out,
  logLevel: 'error',
});
const m = await import(pathToFileURL(out).href);
void entry;

const RATE = 44_100;
const BAR = (4 * 60) / 104;

function song(seconds) {
  const left = new Float32Array(seconds * RATE);
  m.addChords(left, RATE, m.eFlatProgression(Math.floor((seconds - 2) / BAR), BAR, 0.5));
  m.addClicks(left, { rate: RATE, seconds, bpm: 104, firstBeat: 0.5, beatsPerBar: 4, firstDownbeat: 0, level: 0.3 });
  const right = left.map((value) => value * 0.8);
  const vocal = new Float32Array(seconds * RATE);
  m.addMelody(vocal, RATE, m.eFlatProgression(Math.floor((seconds - 3) / BAR), BAR, 1.75));
  return { channels: [left, right], vocal, bytes: left.byteLength * 2 };
}

function timed(name, seconds, run) {
  const start = performance.now();
  run();
  const elapsed = (performance.now() - start) / 1000;
  console.log(`${name.padEnd(22)} ${seconds} s audio: ${elapsed.toFixed(2)} s, ${(seconds / elapsed).toFixed(1)}× real time`);
  return elapsed;
}

for (const seconds of [180, 600]) {
  const { channels, vocal, bytes } = song(seconds);
  const rssBefore = process.memoryUsage().rss;
  let peak = rssBefore;
  const watch = setInterval(() => (peak = Math.max(peak, process.memoryUsage().rss)), 5);
  const mono = m.loudestChannel(channels);
  if (seconds === 180) {
    timed('beat grid', seconds, () => m.detectBeatGrid({ samples: channels[0].slice(), sampleRate: RATE, beatsPerBar: 4 }));
    timed('chords', seconds, () =>
      m.recogniseChords({ samples: mono.slice(), sampleRate: RATE, grid: { beatSeconds: 60 / 104, firstBeat: 0.5, beatsPerBar: 4, firstDownbeat: 0.5 }, key: null }));
  }
  timed('backing key', seconds, () => m.detectBackingKey({ samples: mono.slice(), sampleRate: RATE }));
  timed('alignment', seconds, () => m.alignRecordings({ vocal: vocal.slice(), backing: mono.slice(), sampleRate: RATE }));
  clearInterval(watch);
  peak = Math.max(peak, process.memoryUsage().rss);
  console.log(`peak memory over the stereo input (${(bytes / 2 ** 20).toFixed(0)} MiB): ${((peak - rssBefore) / bytes).toFixed(2)}×`);
}
rmSync(folder, { recursive: true, force: true });
