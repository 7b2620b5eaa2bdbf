#!/usr/bin/env node
// The studio's session keys after one edit, run by hand with
//   node bench/web/session_keys.mjs [renders]
// (after `npm ci` in web/). A lead with 10,000 history snapshots (each with a 60-chord list, as
// detected chords leave them) and 15 singers with 500 snapshots each is keyed once, then each
// timed render makes one edit (new settings, the old ones appended to the history) and computes
// both keys as the studio does at every render. Prints the median and the slowest time.
// Goal: under 5 ms a render.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bundledForNode } from './helpers.mjs';

const renders = Math.max(1, Number(process.argv[2] ?? 30));

const folder = mkdtempSync(join(tmpdir(), 'varelune-keys-'));
const keys = await bundledForNode(
  folder,
  'keys',
  `
      export { sessionKeys, createSessionKeyEncoder } from './src/tracks/persistence';
      export { buildSessionUi } from './src/tracks/sessionWorkflows';
      export { vocalTrackSaveEntry, newVocalTrack } from './src/tracks/vocalTracks';
      export { defaultSessionState, sessionReducer } from './src/domain/session';`,
);
rmSync(folder, { recursive: true, force: true });

const CAPS = { import: true, analysis: true, tuning: true, playback: true, export: true };
const chords = Array.from({ length: 60 }, (_, i) => ({ start: i, end: i + 1, root: i % 12, quality: 'maj', confidence: 0.5 }));
const audio = (id, seconds) => ({ assetId: id, fileName: `${id}.wav`, format: 'wav', durationSeconds: seconds, sampleRateHz: 44100, channels: 1, bitDepth: 16 });

function withHistory(state, count) {
  let next = state;
  for (let i = 0; i < count; i += 1) {
    next = keys.sessionReducer(next, { type: 'edit', settings: { ...next.settings, correctionAmount: (i % 100) / 100, chords } });
  }
  return next;
}

let lead = keys.sessionReducer(keys.defaultSessionState(CAPS), { type: 'import/succeeded', audio: audio('lead', 200) });
lead = withHistory(lead, 10_000);
const singers = Array.from({ length: 15 }, (_, i) => {
  const track = keys.newVocalTrack(`singer-${i}`, audio(`asset-${i}`, 180), CAPS, lead.settings);
  return { ...track, session: withHistory(track.session, 500) };
});
const mix = { backing: null, vocalLevel: 1, backingLevel: 0.15, offset: 0 };
const encode = keys.createSessionKeyEncoder();

function keyed(state, position) {
  const ui = keys.buildSessionUi({ lead: state, singers, mix, piano: null, positionSeconds: position });
  return keys.sessionKeys(encode, { ui, assetId: 'lead', analysisId: null, renderId: null, singers: singers.map(keys.vocalTrackSaveEntry) });
}

keyed(lead, 0);
const times = [];
for (let i = 0; i < renders; i += 1) {
  lead = keys.sessionReducer(lead, { type: 'edit', settings: { ...lead.settings, correctionSpeedMs: 100 + (i % 50) } });
  const start = performance.now();
  keyed(lead, i * 0.1);
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
console.log(`session keys after one edit: median ${times[times.length >> 1].toFixed(2)} ms, slowest ${times.at(-1).toFixed(2)} ms over ${renders} renders`);
