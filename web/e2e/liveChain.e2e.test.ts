// Live plug-in chains in serve mode as the page meets them: a session opened over the command
// channel, ten seconds of blocks through its WebSocket from Chromium's page, the chain replaced
// while blocks flow, the states captured, refused handshakes, and a helper killed under it.
import { mkdirSync, readdirSync, symlinkSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest } from './fixture';
import { helperProcesses, processAlive } from './processes';

let jobs: string;

const t = useBrowserTest({
  name: 'live',
  files: (folder) => {
    const plugins = join(folder, 'plugins');
    mkdirSync(plugins);
    for (const name of ['ZaMaximX2', 'ZamCompX2']) symlinkSync(`/usr/lib/vst3/${name}.vst3`, join(plugins, `${name}.vst3`));
    jobs = join(folder, 'tmp');
    mkdirSync(jobs);
  },
  serve: (folder) => ({
    env: { VARELUNE_VST3_PATH: join(folder, 'plugins'), XDG_DATA_HOME: join(folder, 'data'), TMPDIR: jobs, ORRINEX_NULL_AUDIO: '1' },
  }),
});

interface CallResult {
  status: number;
  body: unknown;
}

async function call(command: string, args: unknown): Promise<CallResult> {
  return t.page.evaluate(
    async ({ command, args, token }) => {
      const response = await fetch(`/ipc/${command}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-varelune-token': token },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    { command, args, token: t.app.token },
  );
}

interface Streamed {
  replies: number;
  latencies: number[];
  startsEchoed: boolean;
  peakAt: number;
  texts: string[];
  closed: boolean;
}

// Streams `seconds` of 48 kHz stereo silence with one click, up to 96 blocks in flight as the
// page does, and reports what came back.
async function stream(endpoint: string, id: number, seconds: number, clickAt: number, during?: () => Promise<void>) {
  const streaming = t.page.evaluate(
    ({ endpoint, id, seconds, clickAt }) =>
      new Promise<Streamed>((resolve) => {
        const frames = 1024;
        const total = Math.ceil((seconds * 48000) / frames);
        const ws = new WebSocket(endpoint);
        ws.binaryType = 'arraybuffer';
        const result: Streamed = { replies: 0, latencies: [], startsEchoed: true, peakAt: -1, texts: [], closed: false };
        let sent = 0;
        let peak = 0;
        const send = () => {
          while (sent < total && sent - result.replies < 96) {
            const packet = new ArrayBuffer(24 + 8 * frames);
            const view = new DataView(packet);
            view.setUint32(0, id, true);
            view.setUint32(4, frames, true);
            view.setFloat64(8, sent * frames, true);
            view.setFloat64(16, -1, true);
            const start = sent * frames;
            if (clickAt >= start && clickAt < start + frames) {
              view.setFloat32(24 + 4 * (clickAt - start), 0.5, true);
              view.setFloat32(24 + 4 * frames + 4 * (clickAt - start), 0.5, true);
            }
            ws.send(packet);
            sent += 1;
          }
        };
        ws.onopen = send;
        ws.onmessage = (event) => {
          if (typeof event.data === 'string') {
            result.texts.push(event.data);
            return;
          }
          const view = new DataView(event.data as ArrayBuffer);
          const start = view.getFloat64(0, true);
          if (start !== result.replies * frames) result.startsEchoed = false;
          const latency = view.getUint32(8, true);
          if (!result.latencies.includes(latency)) result.latencies.push(latency);
          for (let i = 0; i < frames; i += 1) {
            const sample = Math.abs(view.getFloat32(12 + 4 * i, true));
            if (sample > peak) {
              peak = sample;
              result.peakAt = start + i;
            }
          }
          result.replies += 1;
          if (result.replies === total) {
            ws.close();
            resolve(result);
          } else {
            send();
          }
        };
        ws.onclose = () => {
          result.closed = true;
          resolve(result);
        };
      }),
    { endpoint, id, seconds, clickAt },
  );
  if (during) await during();
  return streaming;
}

// Status and body of a raw upgrade request, as a foreign site or a guessed path would send it.
function upgrade(endpoint: string, path: string, origin?: string): Promise<[number, string]> {
  const url = new URL(endpoint);
  return new Promise((resolve, reject) => {
    const req = request({
      host: '127.0.0.1',
      port: Number(url.port),
      path,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        'Sec-WebSocket-Version': '13',
        ...(origin === undefined ? {} : { Origin: origin }),
      },
    });
    req.on('response', (response) => {
      let body = '';
      response.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')));
      response.on('end', () => resolve([response.statusCode ?? 0, body]));
    });
    // The endpoint serves one client at a time: this one leaves at once.
    req.on('upgrade', (_response, socket) => {
      socket.destroy();
      resolve([101, '']);
    });
    req.on('error', reject);
    req.end();
  });
}

// The live sessions' job folders.
// Session folders live inside the serving process's own jobs folder.
function sessionFolders(): string[] {
  return readdirSync(jobs)
    .filter((name) => name.startsWith('varelune-jobs-'))
    .flatMap((own) => readdirSync(join(jobs, own)).filter((name) => name.startsWith('varelune-vst3-')));
}

function slot(id: string, classId: string, sidechain = false) {
  return { id, classId, bypass: false, mix: 1, gain: 1, state: null, sidechain };
}

function chain(...slots: ReturnType<typeof slot>[]) {
  return { pre: slots, dry: { gain: 1, slots: [] }, lanes: [], post: [] };
}

describe('live chains in serve mode', () => {
  let maxim = '';
  let comp = '';
  let endpoint = '';

  it('opens a chain and streams ten seconds through it', async () => {
    const list = await call('vst3_plugins', { request: {} });
    expect(list.status).toBe(200);
    for (const info of list.body as { name: string; classId: string }[]) {
      if (info.name === 'ZaMaximX2') maxim = info.classId;
      if (info.name === 'ZamCompX2') comp = info.classId;
    }
    const opened = await call('vst3_stream_open', { request: { sampleRate: 48000, chain: chain(slot('max', maxim)) } });
    expect(opened.status).toBe(200);
    const result = opened.body as { id: number; latency: number; slots: object; sidechain: object; endpoint: string };
    expect(result.id).toBe(1);
    expect(result.latency).toBe(480);
    expect(result.slots).toEqual({ max: 480 });
    expect(result.endpoint).toMatch(/^ws:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
    endpoint = result.endpoint;

    const streamed = await stream(endpoint, 1, 10, 123_456);
    expect(streamed.texts).toEqual([]);
    expect(streamed.replies).toBe(Math.ceil((10 * 48000) / 1024));
    expect(streamed.latencies).toEqual([480]);
    expect(streamed.startsEchoed).toBe(true);
    expect(streamed.peakAt).toBe(123_456 + 480);
  });

  it('replaces the chain while blocks flow and captures every state', async () => {
    let report: CallResult | undefined;
    const streamed = await stream(endpoint, 1, 3, -1, async () => {
      report = await call('vst3_stream_graph', {
        request: { id: 1, chain: chain(slot('max', maxim), slot('comp', comp, true)) },
      });
    });
    expect(report?.status).toBe(200);
    expect(report?.body).toEqual({ latency: 480, slots: { max: 480, comp: 0 }, sidechain: { max: false, comp: true } });
    expect(streamed.texts).toEqual([]);
    expect(streamed.replies).toBe(Math.ceil((3 * 48000) / 1024));

    const snapshot = await call('vst3_stream_snapshot', { request: { id: 1 } });
    expect(snapshot.status).toBe(200);
    const states = snapshot.body as Record<string, string>;
    expect(Object.keys(states).sort()).toEqual(['comp', 'max']);
    for (const text of Object.values(states)) expect(Object.keys(JSON.parse(text) as object)).toContain('component');
  });

  it('refuses a guessed path and a foreign page', async () => {
    const path = new URL(endpoint).pathname;
    expect(await upgrade(endpoint, path.toUpperCase())).toEqual([403, 'Invalid audio capability.']);
    expect(await upgrade(endpoint, path, 'https://example.org')).toEqual([403, 'Invalid audio capability.']);
    expect(await upgrade(endpoint, path, new URL(t.app.base).origin)).toEqual([101, '']);
  });

  it('fails only the session whose helper was killed', async () => {
    const before = helperProcesses(t.app.pid);
    expect(before).toHaveLength(1);
    // The helper dies while the page streams to it, as a crashing plug-in would: an hour of
    // blocks, which only its death can cut short, however fast or slow the machine streams.
    const streamed = await stream(endpoint, 1, 3600, -1, async () => {
      process.kill(before[0]!, 'SIGKILL');
      await expect.poll(() => processAlive(before[0]!)).toBe(false);
    });
    expect(streamed.replies).toBeLessThan(Math.ceil((3600 * 48000) / 1024));
    expect(streamed.texts).toHaveLength(1);
    expect(streamed.texts[0]).toMatch(/^Vocal chain audio connection: /);
    expect(streamed.closed).toBe(true);

    const snapshot = await call('vst3_stream_snapshot', { request: { id: 1 } });
    expect(snapshot.status).toBe(400);
    expect((snapshot.body as { message: string }).message).toMatch(/^Vocal chain audio connection: /);
    expect((await call('app_status', {})).status).toBe(200);
    const reopened = await call('vst3_stream_open', { request: [48000, chain(slot('max', maxim))] });
    expect(reopened.status).toBe(200);
    expect((reopened.body as { id: number }).id).toBe(2);

    expect(sessionFolders()).toHaveLength(2);
    expect((await call('vst3_stream_close', { request: { id: 1 } })).body).toBeNull();
    await expect.poll(() => sessionFolders().length).toBe(1);
    expect((await call('vst3_stream_close', { request: [2] })).body).toBeNull();
    await expect.poll(() => sessionFolders().length).toBe(0);
    expect(helperProcesses(t.app.pid)).toEqual([]);
  });
});
