// Shared by the engine's Node tests: the module under its calling convention, the native twin,
// and generated vocals.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const WASM_PATH = process.env.VARELUNE_PHONE_WASM;
export const TWIN_PATH = process.env.VARELUNE_PHONE_TWIN;

export function compileModule() {
  return new WebAssembly.Module(readFileSync(WASM_PATH));
}

// One engine instance, called as the page's worker calls it.
export class Engine {
  constructor(module = compileModule()) {
    this.instance = new WebAssembly.Instance(module, {});
    this.x = this.instance.exports;
  }
  bytes(ptr, len) {
    return new Uint8Array(this.x.memory.buffer, ptr, len).slice();
  }
  put(bytes) {
    const at = this.x.alloc(bytes.length);
    if (at === 0 && bytes.length > 0) throw new Error("alloc failed");
    new Uint8Array(this.x.memory.buffer, at, bytes.length).set(bytes);
    return at;
  }
  call(name, bytes) {
    const at = this.put(bytes);
    const status = this.x[name](at, bytes.length);
    this.x.dealloc(at, bytes.length);
    return {
      status,
      reply: JSON.parse(new TextDecoder().decode(this.bytes(this.x.reply_ptr(), this.x.reply_len()))),
      audio: this.bytes(this.x.audio_ptr(), this.x.audio_len()),
    };
  }
  load(wav) {
    return this.call("load_wav", wav);
  }
  command(value) {
    return this.call("command", new TextEncoder().encode(typeof value === "string" ? value : JSON.stringify(value)));
  }
}

// The twin's replies to the same calls: a load, then each command.
export function runTwin(wav, commands) {
  const dir = mkdtempSync(join(tmpdir(), "varelune-twin-"));
  try {
    const wavPath = join(dir, "in.wav");
    writeFileSync(wavPath, wav);
    const files = commands.map((c, i) => {
      const p = join(dir, `command-${i}.json`);
      writeFileSync(p, typeof c === "string" ? c : JSON.stringify(c));
      return p;
    });
    const out = execFileSync(TWIN_PATH, [dir, wavPath, ...files], { encoding: "utf8", maxBuffer: 1 << 20 });
    const statuses = out.trim().split("\n").map(Number);
    return statuses.map((status, i) => ({
      status,
      reply: JSON.parse(readFileSync(join(dir, `${i}.json`), "utf8")),
      audio: new Uint8Array(readFileSync(join(dir, `${i}.bin`))),
    }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A WAV file of the samples (mono, 16-bit PCM).
export function wav16(samples, rate) {
  const data = samples.length * 2;
  const out = new Uint8Array(44 + data);
  const v = new DataView(out.buffer);
  const text = (at, s) => [...s].forEach((c, i) => (out[at + i] = c.charCodeAt(0)));
  text(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, data, true);
  for (let i = 0; i < samples.length; i++) {
    v.setInt16(44 + 2 * i, Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767))), true);
  }
  return out;
}

// The header of a WAV claiming `seconds` of 16-bit mono at `rate`, with its samples silent.
export function silentWav(seconds, rate) {
  return wav16(new Float32Array(Math.round(seconds * rate)), rate);
}

// A sung line: notes of a harmonic voice, each held at a fixed pitch (MIDI, fractional for
// notes off the scale), with short gaps of silence. Returns the samples and each note's span.
export function vocal(notes, rate) {
  const total = notes.reduce((end, n) => Math.max(end, n.start + n.length), 0) + 0.5;
  const samples = new Float32Array(Math.round(total * rate));
  for (const n of notes) {
    const f = 440 * 2 ** ((n.midi - 69) / 12);
    const first = Math.round(n.start * rate);
    const count = Math.round(n.length * rate);
    let phase = 0;
    for (let i = 0; i < count; i++) {
      const t = i / rate;
      const edge = Math.min(1, t / 0.02, (n.length - t) / 0.02);
      phase += (2 * Math.PI * f) / rate;
      let s = 0;
      for (let h = 1; h <= 6; h++) s += Math.sin(h * phase) / h;
      samples[first + i] = 0.25 * edge * s;
    }
  }
  return samples;
}

// Reads a 24-bit mono or stereo render WAV (68-byte extensible header) as floats.
export function readRender(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const channels = v.getUint16(22, true);
  const rate = v.getUint32(24, true);
  const start = 68;
  const frames = (bytes.length - start) / (3 * channels);
  const out = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    const at = start + 3 * channels * i;
    let x = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
    if (x & 0x800000) x -= 0x1000000;
    out[i] = x / 8388608;
  }
  return { rate, channels, samples: out };
}
