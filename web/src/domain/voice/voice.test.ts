import { describe, expect, it, vi } from 'vitest';
import type { RvcStatus } from './records';
import { buildRvcHints, RvcJobRunner, RvcModel, rvcStatusText, rvcVoiceState, type RvcVoiceInput } from '.';

async function settle(): Promise<void> {
  for (let k = 0; k < 5; k += 1) await Promise.resolve();
}

/** A run function whose jobs the test ends by hand. */
function manualRuns() {
  const started: { entry: string; signal: AbortSignal; resolve: (v: string) => void; reject: (e: unknown) => void }[] =
    [];
  const run = (entry: string, signal: AbortSignal) =>
    new Promise<string>((resolve, reject) => started.push({ entry, signal, resolve, reject }));
  return { started, run };
}

describe('RvcJobRunner', () => {
  it('runs one wanted job at a time, in the order given', async () => {
    const { started, run } = manualRuns();
    const onChange = vi.fn();
    const runner = new RvcJobRunner(run, onChange);
    runner.reconcile(
      new Map([
        ['a', 'A'],
        ['b', 'B'],
      ]),
    );
    await settle();
    expect(started.map((job) => job.entry)).toEqual(['A']);
    started[0]!.resolve('converted A');
    await settle();
    expect(runner.results.get('a')).toEqual({ value: 'converted A' });
    expect(started.map((job) => job.entry)).toEqual(['A', 'B']);
    started[1]!.reject(new Error('RVC worker disconnected.'));
    await settle();
    expect(runner.results.get('b')).toEqual({ error: 'RVC worker disconnected.' });
    expect(onChange).toHaveBeenCalledTimes(2);
    // A failed job stays failed while wanted; it runs again only after leaving and coming back.
    runner.reconcile(new Map([['a', 'A'], ['b', 'B']]));
    await settle();
    expect(started).toHaveLength(2);
    runner.reconcile(new Map([['a', 'A']]));
    runner.reconcile(new Map([['a', 'A'], ['b', 'B']]));
    await settle();
    expect(started).toHaveLength(3);
  });

  it('aborts an unwanted running job, drops its result and starts the next', async () => {
    const { started, run } = manualRuns();
    const runner = new RvcJobRunner(run, () => {});
    runner.reconcile(new Map([['a', 'A'], ['b', 'B']]));
    await settle();
    runner.reconcile(new Map([['b', 'B']]));
    expect(started[0]!.signal.aborted).toBe(true);
    await settle();
    expect(started.map((job) => job.entry)).toEqual(['A', 'B']);
    started[0]!.resolve('late');
    await settle();
    expect(runner.results.has('a')).toBe(false);
  });

  it('reports a failure that is no error object in one sentence, and stops on dispose', async () => {
    const { started, run } = manualRuns();
    const runner = new RvcJobRunner(run, () => {});
    runner.reconcile(new Map([['a', 'A']]));
    await settle();
    started[0]!.reject('odd');
    await settle();
    expect(runner.results.get('a')).toEqual({ error: 'RVC could not finish.' });
    runner.reconcile(new Map([['b', 'B']]));
    await settle();
    runner.dispose();
    expect(started[1]!.signal.aborted).toBe(true);
    runner.reconcile(new Map([['c', 'C']]));
    await settle();
    expect(started).toHaveLength(2);
  });
});

describe('buildRvcHints', () => {
  it('keeps finite times inside the voice, rounded, unique and sorted; notes as they are', () => {
    const hints = buildRvcHints({
      duration: 4,
      source: 'src',
      harmonyId: 'h1',
      markers: [3.0004, 1, 1.0001, -1, 5, Number.NaN],
      chords: [
        { start: 0.5, end: 2 },
        { start: 2, end: 4.5 },
      ],
      grid: { bpm: 120, phase: 0.25 },
      notes: [
        { start: 2, end: 3 },
        { start: 1, end: 1.25 },
        { start: 3.5, end: 4.2 },
        { start: 1, end: 1 },
      ],
    });
    expect(hints).toEqual({
      layoutKey: 'src|h1',
      markers: [1, 3],
      chords: [0.5, 2],
      guides: [0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25, 3.75],
      notes: [
        [2, 3],
        [1, 1.25],
      ],
    });
  });

  it.each([
    [null],
    [{ bpm: 19, phase: 0 }],
    [{ bpm: 401, phase: 0 }],
    [{ bpm: 120, phase: Number.POSITIVE_INFINITY }],
  ])('has no guides for the grid %j', (grid) => {
    expect(buildRvcHints({ duration: 2, source: 's', harmonyId: 'h', markers: [], chords: [], grid, notes: [] }).guides)
      .toEqual([]);
  });
});

describe('RvcVoiceStatus texts', () => {
  const connected = { modelKey: 'rvc1-a', modelName: 'Local trained voice' };
  const other = { modelKey: 'rvc1-b', modelName: 'Local trained voice' };
  const base: RvcVoiceInput = { choice: connected, connected, modelLoading: false, modelError: null };
  const cases: [string, Partial<RvcVoiceInput>, string, string][] = [
    ['loading', { modelLoading: true }, 'loading', 'Checking saved connection'],
    ['native', { choice: undefined }, 'off', 'Native voice selected'],
    ['another model', { choice: other }, 'error', 'RVC needs attention'],
    ['failed', { rvcStatus: 'error', rvcError: 'RVC took too long.' }, 'error', 'RVC needs attention'],
    ['model error', { modelError: 'Connect the existing local RVC folder in Harmonies first.' }, 'error',
      'RVC needs attention'],
    ['ready', { rvcStatus: 'ready' }, 'ready', 'RVC audio ready'],
    ['lead pending', { nativeWaiting: true }, 'waiting', 'Waiting for the corrected lead'],
    ['converting', { rvcStatus: 'rendering' }, 'rendering', 'Loading or preparing RVC audio'],
    ['updating', { rvcStatus: 'rendering', updating: true }, 'rendering', 'Updating changed audio'],
    ['native pending', {}, 'waiting', 'Preparing harmony audio'],
  ];
  it.each(cases)('%s', (_name, change, state, text) => {
    const input = { ...base, ...change };
    expect(rvcVoiceState(input)).toBe(state);
    expect(rvcStatusText(input)).toBe(text);
  });
});

describe('RvcModel', () => {
  const status = { modelKey: 'rvc1-a', modelName: 'Local trained voice' };
  function services(desktop = true) {
    return {
      desktop,
      rvcStatus: vi.fn(async (): Promise<RvcStatus | null> => null),
      configureRvc: vi.fn(async (_path: string): Promise<RvcStatus> => status),
      pickRvcFolder: vi.fn(async (): Promise<string | null> => '/music/rvc'),
      messageOf: (failure: unknown) => (failure as { message: string }).message,
      changed: () => {},
    };
  }

  it('checks once inside the shell; outside it never calls and is not loading', async () => {
    const inside = services();
    const model = new RvcModel(inside);
    expect(model.getState().loading).toBe(true);
    await model.start();
    expect(model.getState()).toEqual({ model: null, error: null, loading: false });
    const outside = services(false);
    const plain = new RvcModel(outside);
    await plain.start();
    expect(plain.getState().loading).toBe(false);
    expect(outside.rvcStatus).not.toHaveBeenCalled();
  });

  it('keeps the previous model on a failed connect and clears the error on success', async () => {
    const svc = services();
    const model = new RvcModel(svc);
    await model.start();
    await model.connect();
    expect(model.getState().model).toEqual(status);
    svc.configureRvc.mockRejectedValueOnce({ message: 'An RVC model file is empty or invalid.' });
    await model.connect('/typed/path');
    expect(svc.configureRvc).toHaveBeenLastCalledWith('/typed/path');
    expect(model.getState()).toEqual({ model: status, error: 'An RVC model file is empty or invalid.', loading: false });
    await model.connect();
    expect(model.getState().error).toBeNull();
    svc.pickRvcFolder.mockResolvedValueOnce(null);
    await model.connect();
    expect(svc.configureRvc).toHaveBeenCalledTimes(3);
  });
});
