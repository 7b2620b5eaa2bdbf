// The phone engine module under Node: its interface, its refusals, what its renders sound like
// when measured again, and that it computes what the native twin computes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Engine, compileModule, runTwin, vocal, wav16, silentWav, readRender } from "./harness.mjs";

const RATE = 32000;
const C_MAJOR = [0, 2, 4, 5, 7, 9, 11];

const settings = (extra = {}) => ({
  profile: "natural",
  preserveFormants: false,
  preserveVibrato: false,
  keyOverride: { tonic: "C", scale: "major" },
  correctionAmount: 1,
  correctionSpeedMs: 0,
  noteOverrides: [],
  ...extra,
});

// A 30 s line of C-major notes, each sung 20 to 40 cents off (sharp and flat in turn).
function offTake() {
  const notes = [];
  for (let i = 0, t = 0.4; t < 29; i++, t += 0.9) {
    const cents = (20 + ((i * 7) % 21)) * (i % 2 ? -1 : 1);
    notes.push({ start: t, length: 0.7, midi: 60 + C_MAJOR[i % 7] + cents / 100, target: 60 + C_MAJOR[i % 7] });
  }
  return { notes, wav: wav16(vocal(notes, RATE), RATE) };
}

const module = compileModule();
const take = offTake();

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const midi = (hz) => 69 + 12 * Math.log2(hz / 440);

// The median pitch of the frames inside the middle of [start, end).
function bodyMidi(frames, start, end) {
  const a = start + 0.25 * (end - start);
  const b = end - 0.25 * (end - start);
  const inside = frames.filter((f) => f.timeSeconds >= a && f.timeSeconds < b && f.frequencyHz != null);
  return inside.length ? median(inside.map((f) => midi(f.frequencyHz))) : null;
}

test("imports nothing and exports exactly the engine's calls", () => {
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(
    WebAssembly.Module.exports(module).map((e) => `${e.name}:${e.kind}`).sort(),
    ["alloc", "audio_len", "audio_ptr", "command", "dealloc", "load_wav", "memory", "reply_len", "reply_ptr"]
      .map((n) => `${n}:${n === "memory" ? "memory" : "function"}`)
      .sort(),
  );
});

test("one id counter names the first load asset-1 and analysis-2, and later loads higher", () => {
  const e = new Engine(module);
  const first = e.load(take.wav);
  assert.equal(first.status, 0);
  assert.equal(first.reply.audio.assetId, "asset-1");
  assert.equal(first.reply.analysis.analysisId, "analysis-2");
  assert.equal(first.reply.analysis.assetId, "asset-1");
  assert.equal(first.audio.length, 0);
  const second = e.load(take.wav);
  assert.equal(second.reply.audio.assetId, "asset-3");
  assert.equal(second.reply.analysis.analysisId, "analysis-4");
});

test("a render with a key and amount 1 puts every note body within 5 cents of its target", () => {
  const e = new Engine(module);
  const loaded = e.load(take.wav);
  assert.equal(loaded.status, 0);
  assert.equal(loaded.reply.analysis.notes.length, take.notes.length);
  const rendered = e.command({ op: "render", settings: settings() });
  assert.equal(rendered.status, 0, JSON.stringify(rendered.reply));
  assert.equal(rendered.reply.render.noteGainEnvelopeVersion, undefined);
  assert.equal(rendered.reply.render.correctedNotes, take.notes.length);
  // The 24-bit render audio: its 68-byte header and the recording's length.
  const audio = readRender(rendered.audio);
  assert.equal(audio.rate, RATE);
  assert.equal(rendered.audio.length, 68 + 3 * Math.round(take.wav.length / 2 - 22));

  const again = new Engine(module).load(rendered.audio);
  assert.equal(again.status, 0);
  for (const n of take.notes) {
    const measured = bodyMidi(again.reply.analysis.frames, n.start, n.start + n.length);
    assert.ok(Math.abs(measured - n.target) < 0.05, `note at ${n.start}: ${measured} for ${n.target}`);
    const before = bodyMidi(loaded.reply.analysis.frames, n.start, n.start + n.length);
    assert.ok(Math.abs(before - n.target) > 0.15, "the take itself is off");
  }
});

test("a note sung an octave off its line renders in the octave it was sung", () => {
  // Neighbours around A3; the middle note jumps to A4, as an octave error of a detector would
  // report it. The engine corrects the analysis as measured.
  const line = [57, 59, 69, 59, 57].map((m, i) => ({ start: 0.3 + i * 0.9, length: 0.7, midi: m + 0.3, target: m }));
  const e = new Engine(module);
  const { reply } = e.load(wav16(vocal(line, RATE), RATE));
  assert.equal(reply.analysis.notes.length, line.length);
  const rendered = e.command({ op: "render", settings: settings() });
  assert.equal(rendered.status, 0, JSON.stringify(rendered.reply));
  const frames = rendered.reply.render.pitchFrames;
  for (const n of line) {
    const measured = bodyMidi(frames, n.start, n.start + n.length);
    assert.ok(Math.abs(measured - n.target) < 0.05, `note at ${n.start}: ${measured} for ${n.target}`);
  }
});

test("note gain, per-note correction and length entries change no byte", () => {
  const e = new Engine(module);
  const { reply } = e.load(take.wav);
  const id = reply.analysis.notes[3].id;
  const plain = e.command({ op: "render", settings: settings() });
  const ignored = e.command({
    op: "render",
    settings: settings({
      noteGain: [{ noteId: id, gainDb: -12 }],
      noteCorrection: [{ noteId: id, amount: 0 }],
      noteLengths: "not even a list",
    }),
  });
  assert.equal(ignored.status, 0, JSON.stringify(ignored.reply));
  assert.deepEqual(ignored.audio, plain.audio);
  assert.equal(ignored.reply.settings.noteGain, undefined);
});

test("a note moved 50 ms later plays 50 ms later, to a pitch frame", () => {
  const e = new Engine(module);
  const { reply } = e.load(take.wav);
  const note = reply.analysis.notes[5];
  const moved = e.command({
    op: "render",
    settings: settings({ noteTiming: [{ noteId: note.id, offsetSeconds: 0.05 }] }),
  });
  assert.equal(moved.status, 0, JSON.stringify(moved.reply));
  assert.deepEqual(moved.reply.settings.noteTiming, [{ noteId: note.id, offsetSeconds: 0.05 }]);
  const [move] = moved.reply.render.timingMoves;
  assert.ok(Math.abs(move.targetSeconds - move.sourceSeconds - 0.05) < 1e-9);
  const again = new Engine(module).load(moved.audio).reply.analysis;
  const found = again.notes.find((n) => Math.abs(n.startSeconds - (note.startSeconds + 0.05)) <= 0.021);
  assert.ok(found, `no note near ${note.startSeconds + 0.05}: ${again.notes.map((n) => n.startSeconds)}`);
  // Its neighbours stay where they were.
  for (const k of [4, 6]) {
    const n = reply.analysis.notes[k];
    assert.ok(again.notes.some((m) => Math.abs(m.startSeconds - n.startSeconds) <= 0.021));
  }
});

test("a preview is one note from 0.12 s before it to 0.18 s after it", () => {
  const e = new Engine(module);
  const { reply } = e.load(take.wav);
  const note = reply.analysis.notes[2];
  const preview = e.command({ op: "preview", settings: settings(), noteId: note.id });
  assert.equal(preview.status, 0, JSON.stringify(preview.reply));
  assert.ok(Math.abs(preview.reply.start - (note.startSeconds - 0.12)) < 1 / RATE + 1e-9);
  const seconds = readRender(preview.audio).samples.length / RATE;
  assert.ok(Math.abs(seconds - (note.endSeconds - note.startSeconds + 0.3)) < 2 / RATE);
});

test("a long note's preview stops 8 s after it starts, and its timing preview is refused", () => {
  const e = new Engine(module);
  const { reply } = e.load(wav16(vocal([{ start: 0.5, length: 10, midi: 60.3 }], RATE), RATE));
  const [note] = reply.analysis.notes;
  assert.ok(note.endSeconds - note.startSeconds > 9);
  const preview = e.command({ op: "preview", settings: settings(), noteId: note.id });
  assert.equal(preview.status, 0, JSON.stringify(preview.reply));
  assert.ok(Math.abs(readRender(preview.audio).samples.length / RATE - 8) < 2 / RATE);
  const timed = e.command({
    op: "preview",
    settings: settings({ noteTiming: [{ noteId: note.id, offsetSeconds: 0.1 }] }),
    noteId: note.id,
  });
  assert.notEqual(timed.status, 0);
  assert.deepEqual(timed.reply, {
    error: "This note is too long for a local timing preview. Apply to hear the full edit.",
  });
  assert.deepEqual(timed.audio, preview.audio);
});

test("bad input is refused with its message and leaves the session as it was", () => {
  const e = new Engine(module);
  const before = e.command({ op: "render", settings: settings() });
  assert.notEqual(before.status, 0);
  assert.deepEqual(before.reply, { error: "The audio operation could not finish. Please try again." });

  e.load(take.wav);
  const id = e.command({ op: "render", settings: settings() });
  const kept = e.command({ op: "render", settings: settings() }).audio;

  const cases = [
    ["load", () => e.call("load_wav", new Uint8Array(134_217_729)), "Choose a recording under 128 MB."],
    ["load", () => e.load(silentWav(301, 8000)), "Phone edition supports up to five minutes per vocal."],
    ["load", () => e.load(silentWav(700, 8000)), "Use a non-empty recording up to 10 minutes and 30 million channel samples."],
    ["command", () => e.command("[1, 2"), null],
    ["command", () => e.command({ op: "render" }), null],
    ["command", () => e.command({ op: "render", settings: { correctionAmount: "all" } }), null],
    ["command", () => e.command({ op: "fold", settings: settings() }), "The audio operation could not finish. Please try again."],
    ["command", () => e.command({ op: "preview", settings: settings() }), "The audio operation could not finish. Please try again."],
    ["command", () => e.command({ op: "preview", settings: settings(), noteId: "analysis-9-note-0" }), "A selected note is no longer in the current analysis."],
    ["command", () => e.command({ op: "render", settings: settings({ noteTiming: [{ noteId: "nope", offsetSeconds: 0.1 }] }) }), "Invalid or duplicate note timing edit."],
  ];
  for (const [, run, message] of cases) {
    const failed = run();
    assert.notEqual(failed.status, 0);
    assert.deepEqual(Object.keys(failed.reply), ["error"]);
    if (message) assert.equal(failed.reply.error, message);
    else assert.match(failed.reply.error, /^The command could not be read: /);
    // The audio result of the last success is still there.
    assert.deepEqual(failed.audio, kept);
  }
  // The recording, its analysis and its render all survived.
  const after = e.command({ op: "render", settings: settings() });
  assert.equal(after.status, 0);
  assert.deepEqual(after.audio, id.audio);
  assert.equal(after.reply.render.assetId, id.reply.render.assetId);
});

test("the module computes what the native twin computes", { skip: !process.env.VARELUNE_PHONE_TWIN }, () => {
  const id = "analysis-2-note-4";
  const commands = [
    { op: "render", settings: settings() },
    { op: "render", settings: settings({ noteTiming: [{ noteId: id, offsetSeconds: -0.04 }], correctionAmount: 0.6 }) },
    { op: "preview", settings: settings({ noteTiming: [{ noteId: id, offsetSeconds: -0.04 }] }), noteId: id },
  ];
  const twin = runTwin(take.wav, commands);
  const e = new Engine(module);
  const mine = [e.load(take.wav), ...commands.map((c) => e.command(c))];
  assert.equal(twin.length, mine.length);
  let differing = 0;
  for (let i = 0; i < mine.length; i++) {
    assert.equal(mine[i].status, 0, JSON.stringify(mine[i].reply));
    assert.equal(twin[i].status, 0);
    const [a, b] = [mine[i].audio, twin[i].audio];
    assert.equal(a.length, b.length);
    if (a.length > 0) {
      assert.deepEqual(a.subarray(0, 68), b.subarray(0, 68));
      const [sa, sb] = [readRender(a).samples, readRender(b).samples];
      for (let k = 0; k < sa.length; k++) {
        if (sa[k] === sb[k]) continue;
        differing++;
        assert.ok(Math.abs(sa[k] - sb[k]) * 8388608 <= 1.0001, `sample ${k} of call ${i}`);
      }
    }
    const framesOf = (r) => r.reply.analysis?.frames ?? r.reply.render?.pitchFrames ?? [];
    const [fa, fb] = [framesOf(mine[i]), framesOf(twin[i])];
    assert.equal(fa.length, fb.length);
    for (let k = 0; k < fa.length; k++) {
      assert.equal(fa[k].frequencyHz === null, fb[k].frequencyHz === null, `frame ${k} voicing`);
      if (fa[k].frequencyHz !== null) {
        assert.ok(Math.abs(fa[k].frequencyHz - fb[k].frequencyHz) <= 1e-12 * fb[k].frequencyHz, `frame ${k}`);
      }
    }
  }
  // A libm difference may move a sample by one step; report rather than hide it.
  console.log(`# samples differing by one step between module and twin: ${differing}`);
});
