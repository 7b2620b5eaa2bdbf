import { describe, expect, it } from 'vitest';
import { readMuteSpans } from '../../domain/mix/leadMute';
import { FakePort } from './testPort';
import { INVALID_AUDIO, VocalMix } from './VocalMix';

const RATE = 48000;
const N = 128;

type Inputs = Float32Array[][];

/** Inputs of one block: each entry names an input and its constant (mono) value. */
function block(values: Record<number, number>): Inputs {
  return Array.from({ length: 26 }, (_, i) => (i in values ? [new Float32Array(N).fill(values[i]!)] : []));
}

/** Renders `blocks` blocks; returns left and right joined. */
function render(mix: VocalMix, blocks: number, inputs: Inputs | ((b: number) => Inputs), t0 = 0): [Float32Array, Float32Array] {
  const left = new Float32Array(blocks * N);
  const right = new Float32Array(blocks * N);
  const out = [new Float32Array(N), new Float32Array(N)];
  for (let b = 0; b < blocks; b += 1) {
    mix.process(typeof inputs === 'function' ? inputs(b) : inputs, out, t0 + (b * N) / RATE);
    left.set(out[0]!, b * N);
    right.set(out[1]!, b * N);
  }
  return [left, right];
}

function fresh(options: { inactiveSpaceExport?: boolean } = {}): { mix: VocalMix; port: FakePort } {
  const port = new FakePort();
  return { mix: new VocalMix(port, RATE, options.inactiveSpaceExport), port };
}

/** Attaches a stream to a stage; returns the stage's port. */
function attach(mix: VocalMix, stage: number, id: number, latency = 0): FakePort {
  const port = new FakePort();
  mix.handle({ type: 'vst-config', stage, id, latency, port });
  return port;
}

describe('VocalMix routing', () => {
  it('without streams plays lead plus backing undelayed, with no delay report', () => {
    const { mix, port } = fresh();
    expect(port.sent[0]).toEqual({ type: 'ready' });
    const [left, right] = render(mix, 4, block({ 0: 0.2, 1: 0.1, 2: 0.05 }));
    expect(left[0]).toBeCloseTo(0.35, 6);
    expect(right[N * 4 - 1]).toBeCloseTo(0.35, 6);
    expect(port.ofType('vst-delay')).toEqual([]);
  });

  const voices: [string, Record<string, unknown>, number, number][] = [
    ['a centred mono voice at equal power', { pan: 0, gain: 1 }, Math.SQRT1_2, Math.SQRT1_2],
    ['a mono voice panned hard left', { pan: -1, gain: 0.5 }, 0.5, 0],
    ['a stereo voice panned right keeps its right side', { pan: 0.5, gain: 1, stereo: true }, Math.cos(Math.PI / 4), 1],
    ['a gain of 17 is silence, not 16', { pan: 0, gain: 17 }, 0, 0],
    ['a negative gain is silence', { pan: 0, gain: -0.1 }, 0, 0],
    ['a pan that is not a number is the centre', { pan: 'left', gain: 1 }, Math.SQRT1_2, Math.SQRT1_2],
  ];
  it.each(voices)('%s', (_name, voice, left, right) => {
    const { mix } = fresh();
    mix.handle({ type: 'voices', voices: [voice] });
    // A 0.1 signal stays under the limiter; 10 ms gain glide settled after 0.2 s.
    const [l, r] = render(mix, 80, block({ 3: 0.1 }));
    expect(l[l.length - 1]! / 0.1).toBeCloseTo(left, 4);
    expect(r[r.length - 1]! / 0.1).toBeCloseTo(right, 4);
  });

  it('keeps gliding a voice that is not fed: fed later, it sounds as if it had been fed silence', () => {
    const fed = fresh().mix;
    const unfed = fresh().mix;
    const moves: Record<string, unknown>[][] = [[{ pan: -1, gain: 1 }], [{ pan: 1, gain: 0.25 }], [{ pan: 0.3, gain: 2 }]];
    const silent = block({ 0: 0.05, 3: 0 });
    const nothing = block({ 0: 0.05 });
    const heard: Float32Array[][] = [];
    for (const [mix, quiet] of [[fed, silent], [unfed, nothing]] as const) {
      const out: Float32Array[] = [];
      // Each move glides for a few blocks (10 ms is under four), then rests for many.
      for (const voices of moves) {
        mix.handle({ type: 'voices', voices });
        out.push(...render(mix, 2, quiet), ...render(mix, 40, quiet));
      }
      mix.handle({ type: 'voices', voices: [{ pan: -0.5, gain: 1 }] });
      out.push(...render(mix, 3, block({ 0: 0.05, 3: 0.1 })));
      heard.push(out);
    }
    expect(heard[1]).toEqual(heard[0]);
  });

  it('mutes the lead inside lead-off spans with 15 ms fades while the clock runs', () => {
    const { mix } = fresh();
    mix.handle({ type: 'lead-mute', spans: [0.1, 0.2] });
    mix.handle({ type: 'vst-clock', clock: { running: true, when: 0, offset: 0, speed: 1, loop: null } });
    const [l] = render(mix, 120, block({ 0: 0.5 }));
    const at = (s: number) => l[Math.round(s * RATE)]!;
    expect(at(0.05)).toBeCloseTo(0.5, 6);
    expect(at(0.15)).toBe(0);
    expect(at(0.1075)).toBeCloseTo(0.25, 2);
    expect(at(0.25)).toBeCloseTo(0.5, 6);
    mix.handle({ type: 'vst-clock', clock: { running: true, when: 0, offset: 0, speed: 1, loop: null }, sections: false });
    expect(render(mix, 1, block({ 0: 0.5 }), 0.15)[0][0]).toBeCloseTo(0.5, 6);
  });

  it('reads lead-off pairs in order, dropping one that starts inside the last', () => {
    expect(Array.from(readMuteSpans([1, 2, 1.5, 3, 2, 2, 4, 5, 'x', 7]))).toEqual([1, 2, 4, 5]);
  });

  it('fades the lead out over 8 ms when it becomes inaudible', () => {
    const { mix } = fresh();
    mix.handle({ type: 'audibility', vocalBus: true, backing: true, lead: false });
    const [l] = render(mix, 4, block({ 0: 0.5 }));
    expect(l[0]).toBeGreaterThan(0.49);
    expect(l[Math.round(0.008 * RATE)]).toBe(0);
  });

  it('sends the note gains of lane 2 to the second lead input only', () => {
    const { mix } = fresh();
    const clock = { running: true, when: 0, offset: 0, speed: 1, loop: null };
    mix.handle({ type: 'note-gains', regions: [{ noteId: 'a', startSeconds: 0, endSeconds: 10, gainDb: 0, desiredDb: -6.0206, envelopeVersion: 2 }], lane: 2 });
    mix.handle({ type: 'note-clock', clock, lane: 2 });
    const [l] = render(mix, 100, block({ 0: 0.2, 2: 0.2 }));
    expect(l[l.length - 1]).toBeCloseTo(0.3, 4);
  });
});

describe('VocalMix plug-in stages', () => {
  const start = (mix: VocalMix) => {
    mix.handle({ type: 'vst-transport', running: true });
    mix.handle({ type: 'vst-clock', clock: { running: true, when: 0, offset: 0, speed: 1, loop: null } });
  };

  it('a harmony voice with its own chain delays the whole mix by its line and reports it', () => {
    const { mix, port } = fresh();
    attach(mix, 4, 7);
    mix.handle({ type: 'voices', voices: [{ pan: 0, gain: 1, stage: 4 }] });
    start(mix);
    const delay = mix.tierZero![0].delay;
    expect(port.ofType('vst-delay').at(-1)).toEqual({ type: 'vst-delay', frames: delay });
    expect(mix.stages[4]!.delay!.delay).toBe(delay);
    const blocks = Math.ceil((delay + 1024) / N);
    const [l] = render(mix, blocks, block({ 0: 0.2, 1: 0.1, 3: 0.1 }));
    expect(l[delay - 1]).toBe(0);
    expect(l[delay + 600]).toBeCloseTo(0.3 + 0.1 * Math.SQRT1_2, 4);
  });

  it('only the master chain delays the finished output', () => {
    const { mix, port } = fresh();
    attach(mix, 2, 3);
    start(mix);
    const delay = mix.stages[2]!.delay!.delay;
    expect(port.ofType('vst-delay').at(-1)!.frames).toBe(delay);
    expect(mix.tierZero).toBeNull();
    const [l] = render(mix, Math.ceil((delay + 512) / N), block({ 0: 0.4 }));
    expect(l[delay - 1]).toBe(0);
    expect(l[delay + 300]).toBeCloseTo(0.4, 6);
  });

  it('streams 1024-frame packets, with the key when one is set', () => {
    const { mix } = fresh();
    const stage = attach(mix, 0, 5);
    mix.handle({ type: 'vst-active', stage: 0, active: true });
    start(mix);
    render(mix, 8, block({ 0: 0.25, 1: 0.5 }));
    const plain = stage.ofType('vst-input');
    expect(plain.map((m) => [m.start, m.channels, (m.pcm as Float32Array).length])).toEqual([[0, 2, 2048]]);
    expect((plain[0]!.pcm as Float32Array)[1500]).toBe(0.25);
    mix.handle({ type: 'vst-key', stage: 0, source: 1 });
    render(mix, 8, block({ 0: 0.25, 1: 0.5 }));
    const keyed = stage.ofType('vst-input').at(-1)!;
    expect([keyed.start, keyed.channels, (keyed.pcm as Float32Array)[3000]]).toEqual([1024, 4, 0.5]);
    mix.handle({ type: 'vst-key', stage: 0, source: 3 });
    render(mix, 8, block({ 0: 0.25 }));
    expect(stage.ofType('vst-input').at(-1)!.channels).toBe(2);
  });

  it('plays the processed audio of an answering chain after the tier delay', () => {
    const { mix } = fresh();
    const stage = attach(mix, 2, 9);
    mix.handle({ type: 'vst-active', stage: 2, active: true });
    start(mix);
    const delay = mix.stages[2]!.delay!.delay;
    const blocks = Math.ceil((delay + 2048) / N);
    const [l] = render(mix, blocks, (b) => {
      // The chain halves what it gets and answers every packet at once.
      for (const packet of stage.ofType('vst-input').splice(0)) {
        const pcm = (packet.pcm as Float32Array).map((v) => v / 2);
        stage.deliver({ type: 'vst-output', id: 9, start: packet.start, latency: 0, pcm });
      }
      stage.sent.length = 0;
      return block({ 0: b < 4 ? 0.4 : 0.4 });
    });
    expect(l[delay + 1500]).toBeCloseTo(0.2, 6);
  });

  it('falls back to the dry mix when the chain never answers, and reports it once', () => {
    const { mix, port } = fresh();
    attach(mix, 2, 9);
    mix.handle({ type: 'vst-active', stage: 2, active: true });
    start(mix);
    const delay = mix.stages[2]!.delay!.delay;
    const [l] = render(mix, Math.ceil((delay + 9600) / N), block({ 0: 0.4 }));
    expect(l[delay + 500]).toBeCloseTo(0.4, 6);
    expect(port.ofType('vst-fallback')).toEqual([{ type: 'vst-fallback', stage: 2, active: true }]);
  });

  const invalid: [string, Record<string, unknown>][] = [
    ['1025 frames', { start: 0, latency: 0, pcm: new Float32Array(2050) }],
    ['a NaN', { start: 0, latency: 0, pcm: Float32Array.from([Number.NaN, 0]) }],
    ['a negative start', { start: -1, latency: 0, pcm: new Float32Array(2) }],
    ['a latency of 2 · rate + 1', { start: 0, latency: 2 * RATE + 1, pcm: new Float32Array(2) }],
    ['no samples at all', { start: 0, latency: 0 }],
  ];
  it.each(invalid)('rejects a processed block with %s', (_name, fields) => {
    const { mix, port } = fresh();
    const stage = attach(mix, 1, 4);
    stage.deliver({ type: 'vst-output', id: 4, ...fields });
    expect(port.ofType('vst-error')).toEqual([{ type: 'vst-error', stage: 1, message: INVALID_AUDIO }]);
  });

  it('ignores blocks of another id, and relays out a tier for a larger latency', () => {
    const { mix, port } = fresh();
    const stage = attach(mix, 1, 4);
    stage.deliver({ type: 'vst-output', id: 5, start: 0, latency: 0, pcm: new Float32Array(1) });
    expect(port.ofType('vst-error')).toEqual([]);
    const before = mix.stages[0]!.delay!.delay;
    stage.deliver({ type: 'vst-output', id: 4, start: 0, latency: 20000, pcm: new Float32Array(2) });
    expect(mix.stages[1]!.latency).toBe(20000);
    expect(mix.stages[0]!.delay!.delay).toBeGreaterThan(before);
    expect(port.ofType('vst-delay').at(-1)!.frames).toBe(mix.stages[0]!.delay!.delay);
  });

  it('a stopped transport silences the output within 5 ms; a start is silent for the delay', () => {
    const { mix } = fresh();
    attach(mix, 2, 3);
    start(mix);
    const delay = mix.stages[2]!.delay!.delay;
    render(mix, Math.ceil((delay + 256) / N), block({ 0: 0.4 }));
    mix.handle({ type: 'vst-transport', running: false });
    const [stopped] = render(mix, 4, block({ 0: 0.4 }));
    expect(stopped[Math.round(0.005 * RATE)]).toBe(0);
    mix.handle({ type: 'vst-transport', running: true });
    const [again] = render(mix, Math.ceil((delay + 512) / N), block({ 0: 0.4 }));
    expect(again[delay - 10]).toBe(0);
    expect(again[delay + 400]).toBeCloseTo(0.4, 6);
  });

  it('detaches a stage and closes its port; "vst-failed" keeps the dry signal in sync', () => {
    const { mix, port } = fresh();
    const stage = attach(mix, 0, 6);
    expect(stage.started).toBe(true);
    mix.handle({ type: 'vst-failed', id: 6 });
    mix.handle({ type: 'vst-config', stage: 0, id: 0 });
    expect(stage.closed).toBe(true);
    expect(mix.stages[0]!.delay).toBeNull();
    expect(port.ofType('vst-delay').at(-1)!.frames).toBe(0);
  });
});
