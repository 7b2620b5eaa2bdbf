// @vitest-environment jsdom
// The shell's bridge script as the shell delivers it: the text with its mode filled in, run in a
// fresh scope whose `window` and `WebSocket` are the test's.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeKind, ShellBridge, ShellMessage } from './bridgeContract';

const SOURCE = readFileSync(resolve(__dirname, 'bridgeScript.js'), 'utf8');
const TOKEN = 'ab'.repeat(32);
const OTHER_TOKEN = 'cd'.repeat(32);

class FakeSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((message: { data: string }) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.();
  }
  send(text: string): void {
    this.sent.push(text);
  }
  deliver(message: ShellMessage): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  /** The connection ends: 1006 as when the server is gone, 1008 as when it refuses the token, 1013 as when the token came late. */
  drop(code = 1006): void {
    this.readyState = 3;
    this.onclose?.({ code });
  }
  close(): void {
    this.drop(1005);
  }
}

/** The window of the script run last: its own events (hashchange) reach that run alone. */
let scriptWindow = new EventTarget();

function runScript(mode: BridgeKind): ShellBridge {
  const target = Object.assign(new EventTarget(), {} as { __VARELUNE__?: ShellBridge });
  scriptWindow = target;
  new Function('window', 'WebSocket', SOURCE.replace('@MODE@', mode))(target, FakeSocket);
  return target.__VARELUNE__!;
}

/** The address's fragment changes, as when the user opens another address of the same page. */
function changeFragment(hash: string): void {
  history.replaceState(null, '', `/${hash}`);
  scriptWindow.dispatchEvent(new Event('hashchange'));
}

/** Whether the promise has settled once pending callbacks ran. */
async function isSettled(promise: Promise<unknown>): Promise<boolean> {
  let settled = false;
  promise.then(() => { settled = true; });
  await vi.advanceTimersByTimeAsync(0);
  return settled;
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  sessionStorage.clear();
  history.replaceState(null, '', '/');
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the script text', () => {
  it('holds the mode placeholder once, so the shell fills in the mode and nothing else', () => {
    expect(SOURCE.split('@MODE@')).toHaveLength(2);
  });

  it('installs a frozen, fixed bridge once and leaves an existing one alone', () => {
    const target: { __VARELUNE__?: unknown } = {};
    const run = new Function('window', 'WebSocket', SOURCE.replace('@MODE@', 'window'));
    run(target, FakeSocket);
    const first = target.__VARELUNE__;
    run(target, FakeSocket);
    expect(target.__VARELUNE__).toBe(first);
    expect(Object.isFrozen(first)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(target, '__VARELUNE__')).toMatchObject({ writable: false, configurable: false });
  });
});

describe('listen', () => {
  it('hands each event to its listeners until they stop, and one failing listener spares the rest', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = runScript('window');
    const heard: string[] = [];
    const stopFirst = bridge.listen('session-menu', (payload) => heard.push(`first ${String(payload)}`));
    bridge.listen('session-menu', () => { throw new Error('listener failed'); });
    bridge.listen('session-menu', (payload) => heard.push(`last ${String(payload)}`));
    bridge.listen('rvc-progress', (payload) => heard.push(`rvc ${String(payload)}`));

    bridge.__receive({ seq: 1, event: 'session-menu', payload: 'open' });
    stopFirst();
    bridge.__receive({ seq: 2, event: 'session-menu', payload: 'save' });
    bridge.__receive({ seq: 3, event: 'session-close-requested', payload: null });
    expect(heard).toEqual(['first open', 'last open', 'last save']);
    expect(console.error).toHaveBeenCalledTimes(2);
  });
});

describe('channel', () => {
  it('numbers channels from 1 and delivers each one its own messages in send order', () => {
    const bridge = runScript('window');
    const got: string[] = [];
    const a = bridge.channel((message) => got.push(`a${String(message)}`));
    const b = bridge.channel((message) => got.push(`b${String(message)}`));
    expect([a.id, b.id]).toEqual([1, 2]);
    expect(Object.isFrozen(a)).toBe(true);
    const sent: [number, number][] = [[1, 1], [2, 1], [1, 2], [1, 3], [2, 2]];
    sent.forEach(([id, n], i) => bridge.__receive({ seq: i + 1, channel: id, payload: n }));
    a.close();
    bridge.__receive({ seq: 6, channel: 1, payload: 4 });
    expect(got).toEqual(['a1', 'b1', 'a2', 'a3', 'b2']);
  });
});

describe('caughtUp', () => {
  it('resolves at once for a sequence number already delivered', async () => {
    const bridge = runScript('window');
    bridge.__receive({ seq: 5, event: 'x' });
    expect(await isSettled(bridge.caughtUp(5))).toBe(true);
    expect(await isSettled(bridge.caughtUp(0))).toBe(true);
  });

  it('resolves when the message with that number arrives, and not before', async () => {
    const bridge = runScript('window');
    const waiting = bridge.caughtUp(3);
    bridge.__receive({ seq: 2, channel: 9 });
    expect(await isSettled(waiting)).toBe(false);
    bridge.__receive({ seq: 3, event: 'rvc-progress' });
    expect(await isSettled(waiting)).toBe(true);
  });

  it('gives up after 2 s when the message never comes', async () => {
    const bridge = runScript('window');
    const waiting = bridge.caughtUp(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(await isSettled(waiting)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await isSettled(waiting)).toBe(true);
  });

  it('does not wait in serve mode while the event socket is down, and lets waiters go when it drops', async () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    expect(await isSettled(bridge.caughtUp(1))).toBe(true);
    const [socket] = FakeSocket.all;
    socket!.open();
    const waiting = bridge.caughtUp(1);
    expect(await isSettled(waiting)).toBe(false);
    socket!.drop();
    expect(await isSettled(waiting)).toBe(true);
  });
});

describe('the page id', () => {
  it('is new at every load and names the page on its event socket', () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const first = runScript('serve');
    const second = runScript('serve');
    expect(first.page).toMatch(/^[0-9a-f]{32}$/);
    expect(second.page).toMatch(/^[0-9a-f]{32}$/);
    expect(second.page).not.toBe(first.page);
    expect(FakeSocket.all.map((s) => new URL(s.url).searchParams.get('page'))).toEqual([first.page, second.page]);
    expect(runScript('window').page).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe('serve mode', () => {
  const cases: [string, string, string | null, string | undefined][] = [
    ['the fragment', `#token=${TOKEN}`, null, TOKEN],
    ['the fragment among other fields', `#view=kit&token=${TOKEN}`, OTHER_TOKEN, TOKEN],
    ['session storage after a reload without the fragment', '', TOKEN, TOKEN],
    ['session storage when the fragment is not a token', '#token=abc', TOKEN, TOKEN],
    ['nowhere', '', null, undefined],
  ];
  it.each(cases)('takes the token from %s', (_name, hash, stored, token) => {
    history.replaceState(null, '', `/${hash}`);
    if (stored !== null) sessionStorage.setItem('varelune.token', stored);
    const bridge = runScript('serve');
    expect(bridge.token).toBe(token);
    expect(sessionStorage.getItem('varelune.token')).toBe(token ?? null);
    expect(FakeSocket.all.map((s) => s.url)).toEqual(
      token === undefined ? [] : [`ws://${location.host}/events?page=${bridge.page}`],
    );
    FakeSocket.all[0]?.open();
    expect(FakeSocket.all.map((s) => s.sent)).toEqual(token === undefined ? [] : [[token]]);
  });

  it('stops at a refused token until the address brings another, and takes that one once the server greets it', async () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    const heard: [boolean, boolean][] = [];
    bridge.watchToken((refused, renewed) => heard.push([refused, renewed]));
    FakeSocket.all[0]!.open();
    FakeSocket.all[0]!.deliver({ seq: 40 });
    // The server went away and came back as another run, which refuses this token.
    FakeSocket.all[0]!.drop(1006);
    await vi.advanceTimersByTimeAsync(250);
    FakeSocket.all[1]!.open();
    FakeSocket.all[1]!.drop(1008);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(2);
    expect(heard).toEqual([[true, false]]);
    const late: boolean[] = [];
    bridge.watchToken((refused) => late.push(refused));
    expect(late).toEqual([true]);

    // Opening the newly printed address in the same tab changes only the fragment: its token is
    // tried on a socket of its own, and taken when the server greets that socket.
    changeFragment(`#token=${OTHER_TOKEN}`);
    expect(FakeSocket.all).toHaveLength(3);
    const trial = FakeSocket.all[2]!;
    trial.open();
    expect(trial.sent).toEqual([OTHER_TOKEN]);
    expect(bridge.token).toBe(TOKEN);
    expect(heard).toEqual([[true, false]]);
    trial.deliver({ seq: 3 });
    // It replaced a refused token: another start, which holds nothing of the earlier one.
    expect(heard).toEqual([[true, false], [false, true]]);
    expect(bridge.token).toBe(OTHER_TOKEN);
    expect(sessionStorage.getItem('varelune.token')).toBe(OTHER_TOKEN);
    // The new run numbers its messages from where its greeting says, not from the earlier run's.
    const waiting = bridge.caughtUp(4);
    expect(await isSettled(waiting)).toBe(false);
    trial.deliver({ seq: 4, event: 'session-menu', payload: 'open' });
    expect(await isSettled(waiting)).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(3);
  });

  it('keeps a working token and its socket when the address brings another start\'s token, and says the address is refused', async () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    const heard: [boolean, boolean][] = [];
    bridge.watchToken((refused, renewed) => heard.push([refused, renewed]));
    const working = FakeSocket.all[0]!;
    working.open();
    working.deliver({ seq: 1 });
    changeFragment(`#token=${OTHER_TOKEN}`);
    const trial = FakeSocket.all[1]!;
    trial.open();
    expect(trial.sent).toEqual([OTHER_TOKEN]);
    trial.drop(1008);
    expect(heard).toEqual([[true, false]]);
    expect(bridge.token).toBe(TOKEN);
    expect(sessionStorage.getItem('varelune.token')).toBe(TOKEN);
    expect(working.readyState).toBe(1);
    const heardEvents: unknown[] = [];
    bridge.listen('session-menu', (payload) => heardEvents.push(payload));
    working.deliver({ seq: 2, event: 'session-menu', payload: 'save' });
    expect(heardEvents).toEqual(['save']);
    // A command refused for the address's token says nothing of the token in use.
    bridge.tokenRefused(OTHER_TOKEN);
    expect(working.readyState).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(2);

    // Opening the printed address again: the token in use works, and says so.
    changeFragment(`#token=${TOKEN}`);
    expect(heard).toEqual([[true, false], [false, false]]);
    expect(FakeSocket.all).toHaveLength(2);
    // Its socket is still the one that goes on: dropped, it is opened again with the same token.
    working.drop(1006);
    await vi.advanceTimersByTimeAsync(250);
    FakeSocket.all[2]!.open();
    expect(FakeSocket.all[2]!.sent).toEqual([TOKEN]);
  });

  // [name, what the server does with the trial socket, sockets opened in all, what the page hears, the token in use]
  const trials: [string, (trial: () => FakeSocket) => Promise<void>, number, [boolean, boolean][], string][] = [
    ['a trial the server closed as late is tried again, and taken when greeted', async (trial) => {
      trial().open();
      trial().drop(1013);
      await vi.advanceTimersByTimeAsync(250);
      trial().open();
      trial().deliver({ seq: 1 });
    }, 3, [[false, true]], OTHER_TOKEN],
    ['a trial that finds no server is tried again until one refuses it', async (trial) => {
      trial().drop(1006);
      await vi.advanceTimersByTimeAsync(250);
      trial().drop(1006);
      await vi.advanceTimersByTimeAsync(500);
      trial().open();
      trial().drop(1008);
    }, 4, [[true, false]], TOKEN],
    ['a trial given up for the address of the token in use leaves nothing to hear', async (trial) => {
      trial().open();
      changeFragment(`#token=${TOKEN}`);
      expect(trial().readyState).toBe(3);
      trial().deliver({ seq: 1 });
    }, 2, [], TOKEN],
  ];
  it.each(trials)('%s', async (_name, serve, sockets, heardAfter, inUse) => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    const heard: [boolean, boolean][] = [];
    bridge.watchToken((refused, renewed) => heard.push([refused, renewed]));
    FakeSocket.all[0]!.open();
    changeFragment(`#token=${OTHER_TOKEN}`);
    // The same address opened again while its token is on trial starts no second trial.
    changeFragment(`#view=kit&token=${OTHER_TOKEN}`);
    await serve(() => FakeSocket.all.at(-1)!);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(sockets);
    expect(heard).toEqual(heardAfter);
    expect(bridge.token).toBe(inUse);
    expect(FakeSocket.all[0]!.readyState).toBe(inUse === TOKEN ? 1 : 3);
  });

  // [name, how the server ended the socket, what the page hears of its token, sockets opened in all]
  const endings: [string, (socket: FakeSocket) => void, boolean[], number][] = [
    ['a token sent late (the page was busy as the socket opened) is tried again', (socket) => socket.drop(1013), [], 2],
    ['a token of another start is refused, and not tried again', (socket) => socket.drop(1008), [true], 1],
  ];
  it.each(endings)('%s', async (_name, end, heard, sockets) => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    const told: boolean[] = [];
    bridge.watchToken((refused) => told.push(refused));
    FakeSocket.all[0]!.open();
    end(FakeSocket.all[0]!);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(told).toEqual(heard);
    expect(FakeSocket.all).toHaveLength(sockets);
  });

  it('counts a command refused for its token as a refused token at once, and one of an earlier token not at all', async () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    const heard: boolean[] = [];
    bridge.watchToken((refused) => heard.push(refused));
    FakeSocket.all[0]!.open();
    bridge.tokenRefused(OTHER_TOKEN);
    expect(heard).toEqual([]);
    expect(FakeSocket.all[0]!.readyState).toBe(1);
    bridge.tokenRefused(TOKEN);
    expect(heard).toEqual([true]);
    expect(FakeSocket.all[0]!.readyState).toBe(3);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('counts an address without a token as refused from the start, until the server accepts one the address brings', () => {
    const bridge = runScript('serve');
    const heard: [boolean, boolean][] = [];
    bridge.watchToken((refused, renewed) => heard.push([refused, renewed]));
    expect(heard).toEqual([[true, false]]);
    // An earlier start's address: still nothing that works, and the address's token is the one named.
    changeFragment(`#token=${OTHER_TOKEN}`);
    FakeSocket.all[0]!.open();
    FakeSocket.all[0]!.drop(1008);
    expect(heard).toEqual([[true, false], [true, false]]);
    expect(bridge.token).toBe(OTHER_TOKEN);
    changeFragment(`#token=${TOKEN}`);
    FakeSocket.all[1]!.open();
    FakeSocket.all[1]!.deliver({ seq: 0 });
    expect(heard).toEqual([[true, false], [true, false], [false, true]]);
    expect(bridge.token).toBe(TOKEN);
    expect(FakeSocket.all).toHaveLength(2);
  });

  it('leaves an open socket alone for the same address or one without a token', async () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    const heard: boolean[] = [];
    bridge.watchToken((refused) => heard.push(refused));
    FakeSocket.all[0]!.open();
    changeFragment(`#token=${TOKEN}`);
    changeFragment('#view=kit');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(1);
    expect(FakeSocket.all[0]!.readyState).toBe(1);
    expect(heard).toEqual([]);
  });

  it('delivers socket messages and reconnects after 250 ms, doubling up to 5 s', async () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    const bridge = runScript('serve');
    expect(bridge).toMatchObject({ kind: 'serve', token: TOKEN });
    expect(bridge).not.toHaveProperty('dialogs');
    const heard: unknown[] = [];
    bridge.listen('session-menu', (payload) => heard.push(payload));
    FakeSocket.all[0]!.open();
    FakeSocket.all[0]!.deliver({ seq: 1, event: 'session-menu', payload: 'open' });
    expect(heard).toEqual(['open']);

    const waits: number[] = [];
    for (let drop = 0; drop < 7; drop++) {
      const before = FakeSocket.all.length;
      FakeSocket.all.at(-1)!.drop();
      let waited = 0;
      while (FakeSocket.all.length === before) {
        await vi.advanceTimersByTimeAsync(50);
        waited += 50;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);
  });
});

describe('window dialogs', () => {
  it('ask the shell through its dialog facility and pass on its answer or refusal', async () => {
    const answers = [
      new Response(JSON.stringify('/music/take.wav'), { status: 200 }),
      new Response('null', { status: 200 }),
      new Response(JSON.stringify('dialog refused'), { status: 500 }),
    ];
    const fetchSpy = vi.fn(async (_url: string, _init: RequestInit) => answers.shift()!);
    vi.stubGlobal('fetch', fetchSpy);
    const bridge = runScript('window');
    expect(bridge.kind).toBe('window');
    await expect(bridge.dialogs!.open({ title: 'Pick', directory: false, multiple: false })).resolves.toBe('/music/take.wav');
    await expect(bridge.dialogs!.save({ defaultPath: 'a.wav' })).resolves.toBeNull();
    await expect(bridge.dialogs!.open({ directory: true, multiple: false })).rejects.toBe('dialog refused');
    expect(fetchSpy.mock.calls.map(([url, init]) => [url, init.method, init.body])).toEqual([
      ['/ipc/plugin%3Adialog%7Copen', 'POST', '{"options":{"title":"Pick","directory":false,"multiple":false}}'],
      ['/ipc/plugin%3Adialog%7Csave', 'POST', '{"options":{"defaultPath":"a.wav"}}'],
      ['/ipc/plugin%3Adialog%7Copen', 'POST', '{"options":{"directory":true,"multiple":false}}'],
    ]);
  });

  // A chooser whose call never reached the shell fails as an unreachable service; the updater,
  // which reads the same channel, keeps the failure as it came.
  const unreachable = (operation: string) => ({ code: 'backend_unavailable', operation, message: 'The desktop service could not be reached.' });
  const cut = () => new Response(new ReadableStream({ pull: (controller) => controller.error(new TypeError('network error')) }), { status: 200 });
  const lost: [string, () => Promise<Response>, (bridge: ShellBridge) => Promise<unknown>, unknown][] = [
    ['an open chooser whose request fails', () => Promise.reject(new TypeError('Failed to fetch')),
      (bridge) => bridge.dialogs!.open({ directory: false, multiple: false }), unreachable('plugin:dialog|open')],
    ['a save chooser whose reply is cut off', async () => cut(),
      (bridge) => bridge.dialogs!.save({ defaultPath: 'a.wav' }), unreachable('plugin:dialog|save')],
    ['the update check whose request fails', () => Promise.reject(new TypeError('Failed to fetch')),
      (bridge) => bridge.updater!.check({ timeout: 1 }), new TypeError('Failed to fetch')],
  ];
  it.each(lost)('%s', async (_name, answer, call, rejection) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    await expect(call(runScript('window'))).rejects.toEqual(rejection);
  });
});

describe('the window’s fetch', () => {
  it('never hands WebKitGTK a body it dies reading, and passes bytes and text as they are', async () => {
    const sent: unknown[] = [];
    const target = Object.assign(new EventTarget(), { fetch: async (_url: string, init?: RequestInit) => (sent.push(init?.body), new Response('ok')) });
    new Function('window', 'WebSocket', SOURCE.replace('@MODE@', 'window'))(target, FakeSocket);
    const bytes = new Uint8Array([1, 2]);
    for (const body of [bytes, 'text', undefined]) await target.fetch('/ipc/x', { method: 'POST', ...(body === undefined ? {} : { body }) });
    expect(sent).toEqual([bytes, 'text', undefined]);
    for (const body of [new Blob([bytes]), new FormData(), new ReadableStream()]) {
      await expect(target.fetch('/ipc/x', { method: 'POST', body })).rejects.toThrow('The window takes a request body only as bytes or text.');
    }
    expect(sent).toHaveLength(3);
  });

  it('is left as it is in serve mode', () => {
    const fetch = async () => new Response('ok');
    const target = Object.assign(new EventTarget(), { fetch });
    new Function('window', 'WebSocket', SOURCE.replace('@MODE@', 'serve'))(target, FakeSocket);
    expect(target.fetch).toBe(fetch);
  });
});
