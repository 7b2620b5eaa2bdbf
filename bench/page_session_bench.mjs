#!/usr/bin/env node
// The page's session store and gain envelope, timed in Node: run by hand with
//   node bench/page_session_bench.mjs
// (after `npm ci` in web/). Goals: one edit with its view and settings key on a 600 s analysis
// (1,000 notes, 100 splits, 100 merges) under 2 ms; the gain envelope over 180 s at 48 kHz with
// 500 regions at 500 times real time or more.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '../web');
const esbuild = createRequire(join(web, 'package.json'))('esbuild');

// The modules are TypeScript; bundle them once into a temporary file Node can import.
const folder = mkdtempSync(join(tmpdir(), 'varelune-bench-'));
const bundle = join(folder, 'page.mjs');
await esbuild.build({
  stdin: {
    contents: `export * from './src/domain/session'; export * from './src/domain/noteGain';`,
    resolveDir: web,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: bundle,
  logLevel: 'error',
});
const page = await import(pathToFileURL(bundle).href);
rmSync(folder, { recursive: true, force: true });

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// A 600 s take: a frame every 20 ms, 1,000 notes of 0.5 s with 0.1 s gaps.
function longAnalysis() {
  const frames = [];
  for (let i = 0; i < 30_000; i += 1) {
    const t = i * 0.02;
    const voiced = t % 0.6 < 0.5;
    frames.push({ timeSeconds: t, frequencyHz: voiced ? 220 * 2 ** (Math.sin(t) / 12) : null, confidence: voiced ? 0.9 : 0.1 });
  }
  const notes = [];
  for (let i = 0; i < 1000; i += 1) {
    const start = i * 0.6;
    notes.push({ id: `a-note-${i}`, startSeconds: start, endSeconds: start + 0.5, measuredMidi: 57, suggestedMidi: 57, confidence: 0.9 });
  }
  return { analysisId: 'analysis-1', assetId: 'asset-1', frames, notes, keyCandidates: [], warnings: [] };
}

function benchEdits() {
  const analysis = longAnalysis();
  const audio = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav', durationSeconds: 600, sampleRateHz: 48000, channels: 1, bitDepth: 24 };
  const all = { import: true, analysis: true, tuning: true, playback: true, export: true };
  let state = [
    { type: 'import/succeeded', audio },
    { type: 'analyse/succeeded', analysis },
  ].reduce(page.sessionReducer, page.defaultSessionState(all));
  // Splits on notes 0, 10, 20, …; merges of notes 5+6, 15+16, …; a decision and a gain on half the notes.
  const noteSplits = Array.from({ length: 100 }, (_, i) => ({ noteId: `a-note-${i * 10}`, atSeconds: i * 6 + 0.25 }));
  const noteMerges = Array.from({ length: 100 }, (_, i) => ({ noteIds: [`a-note-${i * 10 + 5}`, `a-note-${i * 10 + 6}`] }));
  const noteOverrides = Array.from({ length: 500 }, (_, i) => ({ mode: 'target', noteId: `a-note-${i * 2 + 1}`, midi: 57 }));
  const noteGain = Array.from({ length: 500 }, (_, i) => ({ noteId: `a-note-${i * 2 + 1}`, gainDb: (i % 7) - 3 }));
  state = page.sessionReducer(state, { type: 'edit', settings: { ...state.settings, noteSplits, noteMerges, noteOverrides, noteGain } });
  state = page.sessionReducer(state, { type: 'render/started' });
  state = page.sessionReducer(state, { type: 'render/succeeded', render: { noteGainEnvelopeVersion: 2, pitchFrames: [], timingMoves: [], correctedNotes: 0, peakGainDb: 0, warnings: [], renderId: 'r', assetId: 'asset-1', durationSeconds: 600 } });
  page.sessionView(state);

  const run = (label, change) => {
    const times = [];
    // The first rounds warm the compiler up and are not counted.
    for (let i = -20; i < 200; i += 1) {
      const before = performance.now();
      state = page.sessionReducer(state, { type: 'edit', settings: change(state.settings, i), group: 'amount' });
      const view = page.sessionView(state);
      page.settingsKey(state.settings);
      if (i >= 0) times.push(performance.now() - before);
      if (view.analysis.kind !== 'ready') throw new Error('the analysis view is not ready');
    }
    const p95 = [...times].sort((a, b) => a - b)[Math.floor(times.length * 0.95)];
    console.log(`${label}: median ${median(times).toFixed(3)} ms, 95th percentile ${p95.toFixed(3)} ms (goal < 2 ms)`);
  };
  run('edit + view + key, a slider move', (settings, i) => ({ ...settings, correctionAmount: (i % 100) / 100 }));
  run('edit + view + key, one note gain changed', (settings, i) => ({
    ...settings,
    noteGain: settings.noteGain.map((gain, index) => (index === i % 500 ? { ...gain, gainDb: gain.gainDb + 0.5 } : gain)),
  }));
  run('edit + view + key, a split moved (notes measured again)', (settings, i) => ({
    ...settings,
    noteSplits: settings.noteSplits.map((split, index) => (index === 0 ? { ...split, atSeconds: 0.2 + (i % 10) * 0.01 } : split)),
  }));
}

function benchEnvelope() {
  const rate = 48000;
  const seconds = 180;
  const regions = Array.from({ length: 500 }, (_, i) => ({ startSeconds: i * 0.36, endSeconds: i * 0.36 + 0.3, gainDb: ((i % 9) - 4) * 1.5 }));
  let best = Number.POSITIVE_INFINITY;
  let sum = 0;
  for (let round = 0; round < 5; round += 1) {
    const envelope = new page.NoteGainEnvelope(regions);
    const before = performance.now();
    const frames = seconds * rate;
    for (let f = 0; f < frames; f += 1) sum += envelope.gainAt(f / rate);
    best = Math.min(best, (performance.now() - before) / 1000);
  }
  console.log(`gainAt over ${seconds} s at ${rate} Hz, 500 regions: ${best.toFixed(3)} s, ${(seconds / best).toFixed(0)}x real time (goal 500x) [checksum ${sum.toFixed(3)}]`);
}

benchEdits();
benchEnvelope();
