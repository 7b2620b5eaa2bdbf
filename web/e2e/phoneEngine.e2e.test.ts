// The phone engine as the app serves it: "/phone/engine.wasm" is the module the build made, and
// Chromium runs it to the same replies and bytes as Node.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { expect, it } from 'vitest';
import { useBrowserTest } from './fixture';
import { sungPhrase } from './vocal';

const t = useBrowserTest({ name: 'phone-engine', page: false });

const RENDER = JSON.stringify({
  op: 'render',
  settings: {
    profile: 'natural',
    preserveFormants: false,
    preserveVibrato: false,
    keyOverride: { tonic: 'A', scale: 'major' },
    correctionAmount: 1,
    correctionSpeedMs: 0,
    noteOverrides: [],
  },
});

interface Outcome {
  load: { status: number; reply: string };
  render: { status: number; reply: string; audio: number[] };
}

// Loads the recording and renders it in an instance of the module; runs in Node and, as
// source text, in the page.
async function runEngine(wasm: Uint8Array<ArrayBuffer>, wav: Uint8Array<ArrayBuffer>, command: string): Promise<Outcome> {
  const instance = await WebAssembly.instantiate(await WebAssembly.compile(wasm), {});
  const x = instance.exports as unknown as Record<string, (...args: number[]) => number> & {
    memory: WebAssembly.Memory;
  };
  const call = (name: string, bytes: Uint8Array) => {
    const at = x.alloc!(bytes.length);
    if (at === 0) throw new Error('alloc failed');
    new Uint8Array(x.memory.buffer, at, bytes.length).set(bytes);
    const status = x[name]!(at, bytes.length);
    x.dealloc!(at, bytes.length);
    const reply = new TextDecoder().decode(new Uint8Array(x.memory.buffer, x.reply_ptr!(), x.reply_len!()));
    const audio = new Uint8Array(x.memory.buffer, x.audio_ptr!(), x.audio_len!()).slice();
    return { status, reply, audio };
  };
  const load = call('load_wav', wav);
  const render = call('command', new TextEncoder().encode(command));
  return {
    load: { status: load.status, reply: load.reply },
    render: { status: render.status, reply: render.reply, audio: Array.from(render.audio) },
  };
}

it('serves the built module whole and it gives the same replies and bytes in a page as in Node', async () => {
  const binary = process.env.VARELUNE_BINARY!;
  const built = readFileSync(resolve(dirname(binary), '../engine/wasm/varelune_phone.wasm'));
  const served = await fetch(`${t.app.base}phone/engine.wasm`);
  expect(served.status).toBe(200);
  expect(served.headers.get('content-type')).toBe('application/wasm');
  const bytes = new Uint8Array(await served.arrayBuffer());
  expect(createHash('sha256').update(bytes).digest('hex')).toBe(createHash('sha256').update(built).digest('hex'));

  const wav = new Uint8Array(sungPhrase(32_000, 0.6, [220, 246.94, 277.18, 293.66]));
  const inNode = await runEngine(bytes, wav, RENDER);
  expect(inNode.load.status).toBe(0);
  expect(inNode.render.status).toBe(0);
  expect(inNode.render.audio.length).toBeGreaterThan(68);

  const page = await t.openPage({ url: 'about:blank' });
  const inPage = await page.evaluate(
    async ([source, wasm, recording, command]) => {
      const run = new Function(`return (${source})`)() as typeof runEngine;
      return run(new Uint8Array(wasm), new Uint8Array(recording), command);
    },
    [runEngine.toString(), Array.from(bytes), Array.from(wav), RENDER] as const,
  );
  await page.close();
  expect(inPage).toEqual(inNode);
});
