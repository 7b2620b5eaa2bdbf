import { describe, expect, it } from 'vitest';
import { RELAY_TEXT, startRelay, streamPacket, type RelayPort, type RelaySocket } from './vst3Relay';

const ID = 7;

class FakeSocket implements RelaySocket {
  readyState = 0;
  bufferedAmount = 0;
  binaryType: BinaryType = 'blob';
  sent: ArrayBuffer[] = [];
  closed = false;
  onopen: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  send(data: ArrayBuffer) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  reply(data: ArrayBuffer | string) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

function relay() {
  const socket = new FakeSocket();
  const posted: { message: Record<string, unknown>; transfer?: Transferable[] }[] = [];
  const reports: string[] = [];
  const timers: { run: () => void; ms: number; repeat: boolean }[] = [];
  let clock = 0;
  const port: RelayPort = {
    postMessage: (message, transfer) => posted.push({ message: message as Record<string, unknown>, transfer }),
    onmessage: null,
    start: () => {},
  };
  startRelay(
    { port, id: ID, endpoint: 'ws://127.0.0.1:1/abc' },
    {
      connect: () => socket,
      now: () => clock,
      setInterval: (run, ms) => timers.push({ run, ms, repeat: true }),
      setTimeout: (run, ms) => timers.push({ run, ms, repeat: false }),
      report: (message) => reports.push(message.error),
    },
  );
  const input = (start: number, frames = 1024, extra: Record<string, unknown> = {}) =>
    port.onmessage!({ data: { type: 'vst-input', id: ID, start, song: 1.5, pcm: new Float32Array(frames * 2), channels: 2, ...extra } } as MessageEvent);
  const answer = (start: number, frames = 1024, latency = 480) => {
    const bytes = new ArrayBuffer(12 + 8 * frames);
    new DataView(bytes).setFloat64(0, start, true);
    new DataView(bytes).setUint32(8, latency, true);
    return bytes;
  };
  const advance = (ms: number) => {
    clock += ms;
    for (const timer of timers.filter((entry) => entry.repeat || entry.ms <= clock)) timer.run();
  };
  const failures = () => posted.filter((entry) => entry.message.type === 'vst-failed').map((entry) => entry.message);
  return { socket, posted, reports, input, answer, advance, failures };
}

describe('vst3 relay', () => {
  it('queues blocks until the socket opens, then sends them in order as packets', () => {
    const { socket, input } = relay();
    expect(socket.binaryType).toBe('arraybuffer');
    input(0);
    input(1024, 512, { channels: 4 });
    expect(socket.sent).toEqual([]);
    socket.open();
    const headers = socket.sent.map((bytes) => {
      const view = new DataView(bytes);
      return [bytes.byteLength, view.getUint32(0, true), view.getUint32(4, true), view.getFloat64(8, true), view.getFloat64(16, true)];
    });
    expect(headers).toEqual([
      [24 + 8 * 1024, ID, 1024, 0, 1.5],
      [24 + 4096, ID, 256, 1024, 1.5],
    ]);
  });

  it.each([
    [86_400.5, -1],
    [Number.NaN, -1],
    [-3, -1],
    [86_400, 86_400],
  ])('sends song seconds %s as %s', (song, sent) => {
    const { bytes } = streamPacket(ID, { type: 'vst-input', id: ID, start: 0, song, pcm: new Float32Array(4), channels: 2 });
    expect(new DataView(bytes).getFloat64(16, true)).toBe(sent);
  });

  it('matches replies by start, not by order, and hands their samples on with the buffer', () => {
    const { socket, input, answer, posted, failures } = relay();
    socket.open();
    input(0);
    input(1024);
    const second = answer(1024);
    socket.reply(second);
    socket.reply(answer(0));
    const outputs = posted.map(({ message }) => [message.type, message.id, message.start, message.latency, (message.pcm as Float32Array).length]);
    expect(outputs).toEqual([
      ['vst-output', ID, 1024, 480, 2048],
      ['vst-output', ID, 0, 480, 2048],
    ]);
    expect(posted[0]!.transfer).toEqual([second]);
    expect(failures()).toEqual([]);
  });

  it('ignores blocks of another session and other messages', () => {
    const { socket, input } = relay();
    socket.open();
    input(0, 1024, { id: ID + 1 });
    input(0, 1024, { type: 'vst-other' });
    expect(socket.sent).toEqual([]);
  });

  it('takes 96 outstanding blocks and fails at the 97th', () => {
    const { socket, input, reports, failures } = relay();
    for (let block = 0; block < 50; block += 1) input(block * 1024);
    socket.open();
    for (let block = 50; block < 96; block += 1) input(block * 1024);
    expect(reports).toEqual([]);
    input(96 * 1024);
    expect(reports).toEqual([RELAY_TEXT.stalled]);
    expect(failures()).toEqual([{ type: 'vst-failed', id: ID }]);
    expect(socket.closed).toBe(true);
  });

  it('fails when over 1 MiB waits in the socket', () => {
    const { socket, input, reports } = relay();
    socket.open();
    socket.bufferedAmount = 1_048_577;
    input(0);
    expect(reports).toEqual([RELAY_TEXT.stalled]);
  });

  type Case = [string, (r: ReturnType<typeof relay>) => void, string];
  const cases: Case[] = [
    ['a reply for no block in flight', (r) => r.socket.reply(r.answer(2048)), RELAY_TEXT.unexpected],
    ['a reply of the wrong length', (r) => r.socket.reply(r.answer(0, 512)), RELAY_TEXT.unexpected],
    ['a reply under 12 bytes', (r) => r.socket.reply(new ArrayBuffer(11)), RELAY_TEXT.invalid],
    ['a text from the back end', (r) => r.socket.reply('Expired audio capability.'), 'Expired audio capability.'],
    ['a closed socket', (r) => r.socket.onclose?.({} as CloseEvent), RELAY_TEXT.closed],
    ['a socket error', (r) => r.socket.onerror?.(new Event('error')), RELAY_TEXT.failed],
  ];
  it.each(cases)('fails once on %s', (_name, act, text) => {
    const r = relay();
    r.socket.open();
    r.input(0);
    act(r);
    r.socket.reply('A second failure.');
    r.socket.onclose?.({} as CloseEvent);
    expect(r.reports).toEqual([text]);
    expect(r.failures()).toHaveLength(1);
    // A failed relay takes no more blocks.
    r.input(1024);
    expect(r.socket.sent).toHaveLength(1);
  });

  it('fails when still connecting after 3 s', () => {
    const { advance, reports } = relay();
    advance(2999);
    expect(reports).toEqual([]);
    advance(1);
    expect(reports).toEqual([RELAY_TEXT.timedOut]);
  });

  it('watches the oldest block: answered in time is fine, unanswered for over 3 s fails', () => {
    const { socket, input, answer, advance, reports } = relay();
    socket.open();
    input(0);
    advance(2750);
    socket.reply(answer(0));
    input(1024);
    advance(3000);
    expect(reports).toEqual([]);
    advance(250);
    expect(reports).toEqual([RELAY_TEXT.silent]);
  });
});
