import { describe, expect, it, vi } from 'vitest';
import { correctedAudio, sungNote, tuningSettings } from '../testing/records';
import type { NoteTiming, PitchAnalysis, TuningSettings } from '../domain/audio';
import { defaultSessionState, sessionReducer, type SessionAction, type SessionState } from '../domain/session';
import { createStore } from '../store/store';
import { createWorkGuard, type WorkGuard } from '../store/work';
import {
  applyCorrection,
  commitDrag,
  commitMerge,
  commitSelectionEdit,
  commitSplit,
  GROUP_ROOM_NOTICE,
  LENGTH_ROOM_NOTICE,
  LEVELS_ERROR,
  loadNoteLevels,
  MERGE_GAINS_NOTICE,
  ORIGINAL_TIMING_NOTICE,
  TIMING_LIMITED_STATUS,
  type EditFrame,
  type EditService,
} from './workflows';

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
const NOTES = [sungNote('n1', 0, 1, 60.3), sungNote('n2', 1, 2, 62), sungNote('n3', 2.5, 3.5, 64)];
const ANALYSIS: PitchAnalysis = { analysisId: 'an-1', assetId: 'asset-1', frames: [], notes: NOTES, keyCandidates: [], warnings: [] };

/** A promise with its settle functions, for answers that arrive when the test says. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function analysedState(settings: Partial<TuningSettings> = {}): SessionState {
  let state = sessionReducer(defaultSessionState(CAPABLE), { type: 'import/succeeded', audio: AUDIO });
  state = sessionReducer(state, { type: 'analyse/succeeded', analysis: ANALYSIS });
  return sessionReducer(state, { type: 'edit', settings: { ...state.settings, ...settings } });
}

function frame(state: SessionState, service: Partial<EditService> = {}) {
  const store = createStore(sessionReducer, state);
  const actions: SessionAction[] = [];
  const log: string[] = [];
  const notices: (string | null)[] = [];
  const statuses: string[] = [];
  const test: EditFrame = {
    service: {
      tune: vi.fn(async () => correctedAudio()),
      resolveNoteTiming: vi.fn(async (request) => request.settings.noteTiming ?? []),
      noteLevels: vi.fn(async () => []),
      ...service,
    },
    guard: createWorkGuard(),
    generation: { current: 0 },
    getState: store.getState,
    dispatch: (action) => {
      actions.push(action);
      log.push(action.type);
      store.dispatch(action);
    },
    setNotice: (text) => notices.push(text),
    setStatus: (text) => statuses.push(text),
    setInert: (on) => log.push(on ? 'inert' : 'live'),
    playback: { isPlaying: () => false, pause: () => log.push('pause'), auditioning: () => false },
    previews: { preview: (ids) => log.push(`preview ${ids.join(',')}`), cancel: () => log.push('cancel previews') },
    scheduler: { attemptedKey: (key) => log.push(`attempted ${key}`) },
    applyKey: (analysisId, settings) => `${analysisId}|${JSON.stringify(settings.noteTiming ?? [])}`,
  };
  return { test, store, actions, log, notices, statuses };
}

const edits = (actions: SessionAction[]) => actions.filter((action) => action.type === 'edit');

describe('commitSelectionEdit', () => {
  it('drops a timing resolution that comes back after an undo', async () => {
    const answer = deferred<NoteTiming[]>();
    const { test, store, actions } = frame(analysedState({ correctionAmount: 0.7 }), { resolveNoteTiming: () => answer.promise });
    const pending = commitSelectionEdit(test, { kind: 'timing', timing: [{ noteId: 'n2', offsetSeconds: 0.2 }] });
    // Undo as the frame does it: a new generation, then the history step.
    test.generation.current += 1;
    test.dispatch({ type: 'undo' });
    answer.resolve([{ noteId: 'n2', offsetSeconds: 0.2 }]);
    await pending;
    expect(edits(actions)).toEqual([]);
    expect(store.getState().settings.correctionAmount).toBe(0.5);
    expect(store.getState().settings.noteTiming).toEqual([]);
  });

  it('records a group move as one edit with the resolved list, then previews it', async () => {
    const { test, store, log, notices } = frame(analysedState());
    await commitSelectionEdit(test, { kind: 'timing', timing: [{ noteId: 'n1', offsetSeconds: 0 }, { noteId: 'n2', offsetSeconds: 0.1 }] });
    expect(store.getState().settings.noteTiming).toEqual([{ noteId: 'n1', offsetSeconds: 0 }, { noteId: 'n2', offsetSeconds: 0.1 }]);
    expect(notices).toEqual([null]);
    expect(log).toEqual(['cancel previews', 'pause', 'edit', 'preview n1,n2']);
  });

  const refused: [string, TuningSettings['noteTiming'], Parameters<typeof commitSelectionEdit>[1], NoteTiming[], string][] = [
    ['a group that does not fit', [], { kind: 'timing', timing: [{ noteId: 'n2', offsetSeconds: 0.4 }] },
      [{ noteId: 'n2', offsetSeconds: 0.3998 }], GROUP_ROOM_NOTICE],
    ['an original timing that overlaps an edited neighbour', [{ noteId: 'n2', offsetSeconds: -0.3 }],
      { kind: 'originalTimingLength', ids: ['n1'] },
      [{ noteId: 'n2', offsetSeconds: -0.3 }, { noteId: 'n1', offsetSeconds: -0.2 }], ORIGINAL_TIMING_NOTICE],
    ['an original timing that would push the neighbour', [{ noteId: 'n2', offsetSeconds: -0.3 }],
      { kind: 'originalTimingLength', ids: ['n1'] },
      [{ noteId: 'n2', offsetSeconds: 0 }, { noteId: 'n1', offsetSeconds: 0 }], ORIGINAL_TIMING_NOTICE],
  ];
  it.each(refused)('refuses %s and changes nothing', async (_name, timing, operation, resolved, notice) => {
    const before = analysedState({ noteTiming: timing });
    const { test, store, notices } = frame(before, { resolveNoteTiming: async () => resolved });
    await commitSelectionEdit(test, operation);
    expect(store.getState()).toBe(before);
    expect(notices).toEqual([notice]);
  });

  it('shows a failed resolution’s message and edits nothing', async () => {
    const failure = { code: 'invalid_input', operation: 'resolve_note_timing', message: 'Notes overlap.' };
    const { test, actions, notices } = frame(analysedState(), { resolveNoteTiming: () => Promise.reject(failure) });
    await commitSelectionEdit(test, { kind: 'timing', timing: [{ noteId: 'n2', offsetSeconds: 0.1 }] });
    expect(edits(actions)).toEqual([]);
    expect(notices).toEqual(['Notes overlap.']);
  });

  it('keeps playback running for a volume edit, groups it, and records no unchanged edit', async () => {
    const { test, store, log } = frame(analysedState());
    test.playback.isPlaying = () => true;
    await commitSelectionEdit(test, { kind: 'volume', ids: ['n1'], gainDb: -3, group: 'volume:a:1' });
    await commitSelectionEdit(test, { kind: 'volume', ids: ['n1'], gainDb: -4, group: 'volume:a:1' });
    await commitSelectionEdit(test, { kind: 'volume', ids: ['n1'], gainDb: -4, group: 'volume:a:1' });
    expect(log.filter((entry) => entry !== 'cancel previews')).toEqual(['edit', 'edit']);
    expect(store.getState().history.past).toHaveLength(2);
    expect(store.getState().settings.noteGain).toEqual([{ noteId: 'n1', gainDb: -4 }]);
    expect(test.generation.current).toBe(3);
  });

  it('does nothing while the busy guard is held', async () => {
    const { test, actions } = frame(analysedState());
    holdPage(test.guard);
    await commitSelectionEdit(test, { kind: 'volume', ids: ['n1'], gainDb: -3 });
    expect(actions).toEqual([]);
    expect(test.generation.current).toBe(0);
  });
});

describe('commitDrag', () => {
  it('stores a length edit, and removes it when dragged back to the note’s own length', async () => {
    const { test, store, log } = frame(analysedState());
    await commitDrag(test, { kind: 'length', noteId: 'n2', offsetSeconds: 0.1, durationSeconds: 1.2 });
    expect(store.getState().settings.noteLengths).toEqual([{ noteId: 'n2', durationSeconds: 1.2 }]);
    await commitDrag(test, { kind: 'length', noteId: 'n2', offsetSeconds: 0, durationSeconds: 1 + 5e-7 });
    expect(store.getState().settings.noteLengths).toEqual([]);
    expect(store.getState().settings.noteTiming).toEqual([{ noteId: 'n2', offsetSeconds: 0 }]);
    expect(log.filter((entry) => entry.startsWith('preview'))).toEqual(['preview n2', 'preview n2']);
  });

  it('refuses a length without room, and limits a move with a status', async () => {
    const squeezed = async (): Promise<NoteTiming[]> => [{ noteId: 'n2', offsetSeconds: 0.05 }];
    const length = frame(analysedState(), { resolveNoteTiming: squeezed });
    await commitDrag(length.test, { kind: 'length', noteId: 'n2', offsetSeconds: 0.1, durationSeconds: 1.4 });
    expect(edits(length.actions)).toEqual([]);
    expect(length.notices).toEqual([LENGTH_ROOM_NOTICE]);

    const move = frame(analysedState(), { resolveNoteTiming: squeezed });
    await commitDrag(move.test, { kind: 'timing', noteId: 'n2', offsetSeconds: 0.1 });
    expect(move.store.getState().settings.noteTiming).toEqual([{ noteId: 'n2', offsetSeconds: 0.05 }]);
    expect(move.statuses).toEqual([TIMING_LIMITED_STATUS]);
  });

  it('refuses a partly granted move whole when the frame asks for it, and keeps a full grant', async () => {
    const refusal = 'No room.';
    const squeezed = async (): Promise<NoteTiming[]> => [{ noteId: 'n2', offsetSeconds: 0.05 }];
    const cases = [
      (test: EditFrame) => commitDrag(test, { kind: 'timing', noteId: 'n2', offsetSeconds: 0.1 }),
      (test: EditFrame) => commitDrag(test, { kind: 'length', noteId: 'n2', offsetSeconds: 0.1, durationSeconds: 1.2 }),
      (test: EditFrame) => commitSelectionEdit(test, { kind: 'timing', timing: [{ noteId: 'n2', offsetSeconds: 0.1 }] }),
    ];
    for (const run of cases) {
      const partly = frame(analysedState(), { resolveNoteTiming: squeezed });
      await run({ ...partly.test, timingRefusal: refusal });
      expect(edits(partly.actions)).toEqual([]);
      expect(partly.notices).toEqual([refusal]);
      expect(partly.statuses).toEqual([]);
    }
    // Within 0.1 ms counts as granted.
    const close = frame(analysedState(), { resolveNoteTiming: async () => [{ noteId: 'n2', offsetSeconds: 0.10005 }] });
    await commitDrag({ ...close.test, timingRefusal: refusal }, { kind: 'timing', noteId: 'n2', offsetSeconds: 0.1 });
    expect(close.store.getState().settings.noteTiming).toEqual([{ noteId: 'n2', offsetSeconds: 0.10005 }]);
    expect(close.notices).toEqual([]);
  });

  it('drops a resolution that comes back after another drag started', async () => {
    const answer = deferred<NoteTiming[]>();
    const { test, actions } = frame(analysedState(), { resolveNoteTiming: () => answer.promise });
    const pending = commitDrag(test, { kind: 'timing', noteId: 'n2', offsetSeconds: 0.1 });
    test.generation.current += 1;
    answer.resolve([{ noteId: 'n2', offsetSeconds: 0.1 }]);
    await pending;
    expect(edits(actions)).toEqual([]);
  });
});

describe('commitSplit and commitMerge', () => {
  it('splits and merges back through the store, one undo step each', () => {
    const { test, store } = frame(analysedState());
    expect(commitSplit(test, 'n2', 1.5)).toBe(true);
    expect(store.getState().settings.noteSplits).toEqual([{ noteId: 'n2', atSeconds: 1.5 }]);
    expect(commitSplit(test, 'n2:a', 1.01)).toBe(false);
    expect(commitMerge(test, 'n2:a')).toBe(true);
    expect(store.getState().settings.noteSplits).toEqual([]);
    expect(store.getState().history.past).toHaveLength(3);
  });

  it('refuses to merge unequal gains with the notice alone, and the last note silently', () => {
    const before = analysedState({ noteGain: [{ noteId: 'n1', gainDb: -3 }] });
    const { test, store, notices } = frame(before);
    expect(commitMerge(test, 'n1')).toBe(false);
    expect(commitMerge(test, 'n3')).toBe(false);
    expect(store.getState()).toBe(before);
    expect(notices).toEqual([MERGE_GAINS_NOTICE]);
  });
});

/** Holds the page with other work until the returned function is called. */
function holdPage(guard: WorkGuard): () => void {
  let release = () => {};
  void guard.runExclusive('analyse', 'singer-1', () => new Promise<void>((resolve) => (release = resolve)), undefined);
  return () => release();
}

describe('applyCorrection', () => {
  it('is declined while other work holds the page, and says so', async () => {
    const { test, actions } = frame(analysedState());
    const release = holdPage(test.guard);
    expect(await applyCorrection(test)).toBe(false);
    expect(actions).toEqual([]);
    release();
    await Promise.resolve();
    expect(await applyCorrection(test)).toBe(true);
    expect(actions.map((action) => action.type)).toEqual(['render/started', 'render/succeeded']);
  });

  it('takes the guard at once, resolves the timing before tune, and stores only a changed list', async () => {
    const calls: string[] = [];
    const resolved = [{ noteId: 'n2', offsetSeconds: 0.05 }];
    const { test, store, log, statuses } = frame(analysedState({ noteTiming: [{ noteId: 'n2', offsetSeconds: 0.1 }] }), {
      resolveNoteTiming: async () => (calls.push('resolve'), resolved),
      tune: async (request) => (calls.push(`tune ${JSON.stringify(request.settings.noteTiming)}`), correctedAudio()),
    });
    const pending = applyCorrection(test);
    expect(test.guard.held()).toEqual({ kind: 'render', owner: 'lead' });
    await pending;
    expect(calls).toEqual(['resolve', `tune ${JSON.stringify(resolved)}`]);
    expect(log).toEqual([
      'inert', 'edit', `attempted an-1|${JSON.stringify(resolved)}`, 'live', 'render/started', 'render/succeeded', 'live',
    ]);
    expect(statuses).toEqual([TIMING_LIMITED_STATUS]);
    expect(store.getState().render.kind).toBe('done');
    expect(test.guard.busy()).toBe(false);
  });

  it('tells the player of the new render before the page takes it in, as the lead’s render until another replaces it', async () => {
    const { test, store, log } = frame(analysedState());
    const told: [string, () => boolean][] = [];
    test.playback.prepare = (renderId, current) => {
      log.push(`prepare ${renderId} ${current()}`);
      told.push([renderId, current]);
    };
    await applyCorrection(test);
    expect(log.slice(-3)).toEqual(['prepare render-1 true', 'render/succeeded', 'live']);
    expect(told[0]![1]()).toBe(true);
    store.dispatch({ type: 'render/succeeded', render: correctedAudio({ renderId: 'render-2' }) });
    expect(told[0]![1]()).toBe(false);
  });

  // The stored list against what resolving gives: only a moved entry is a limit worth a status.
  const resolutions: [string, { noteId: string; offsetSeconds: number }[], string[]][] = [
    ['moved an entry', [{ noteId: 'n2', offsetSeconds: 0.05 }], [TIMING_LIMITED_STATUS]],
    ['only added a resized note at its automatic place', [{ noteId: 'n2', offsetSeconds: 0.1 }, { noteId: 'n1', offsetSeconds: 0 }], []],
  ];
  it.each(resolutions)('stores the list when resolving %s, saying it was limited only then', async (_name, resolved, said) => {
    const { test, store, statuses } = frame(
      analysedState({ noteTiming: [{ noteId: 'n2', offsetSeconds: 0.1 }], noteLengths: [{ noteId: 'n1', durationSeconds: 0.5 }] }),
      { resolveNoteTiming: async () => resolved },
    );
    await applyCorrection(test);
    expect([store.getState().settings.noteTiming, statuses]).toEqual([resolved, said]);
  });

  it('keeps a resolved list that only differs in its object, and skips resolving without timing', async () => {
    const same = frame(analysedState({ noteTiming: [{ noteId: 'n2', offsetSeconds: 0.1 }] }));
    await applyCorrection(same.test);
    expect(edits(same.actions)).toEqual([]);
    const none = frame(analysedState());
    await applyCorrection(none.test);
    expect(none.test.service.resolveNoteTiming).not.toHaveBeenCalled();
  });

  const failures: [string, unknown, string, string][] = [
    ['a refusal', { code: 'invalid_input', operation: 'tune_audio', message: 'Choose a key.' }, 'render/failed', 'error'],
    ['a cancel', { code: 'cancelled', operation: 'tune_audio', message: 'Cancelled.' }, 'render/cancelled', 'cancelled'],
    ['a lost connection', new TypeError('fetch failed'), 'render/failed', 'error'],
  ];
  it.each(failures)('reports %s and releases the guard', async (_name, failure, action, kind) => {
    const { test, store, log } = frame(analysedState(), { tune: () => Promise.reject(failure) });
    await applyCorrection(test);
    expect(log.slice(-2)).toEqual([action, 'live']);
    expect(store.getState().render.kind).toBe(kind);
    expect(test.guard.busy()).toBe(false);
  });

  it('releases the guard when the timing cannot be resolved', async () => {
    const failure = { code: 'invalid_input', operation: 'resolve_note_timing', message: 'Notes overlap.' };
    const { test, store } = frame(analysedState({ noteTiming: [{ noteId: 'n2', offsetSeconds: 0.1 }] }), {
      resolveNoteTiming: () => Promise.reject(failure),
    });
    await applyCorrection(test);
    expect(test.service.tune).not.toHaveBeenCalled();
    expect(store.getState().render).toEqual({ kind: 'error', error: failure });
    expect(test.guard.busy()).toBe(false);
  });
});

describe('loadNoteLevels', () => {
  it('hands over the levels, the error text on failure, and nothing once dropped', async () => {
    const heard: unknown[] = [];
    const levels = [{ noteId: 'n1', rmsDbfs: -20, peakDbfs: -6 }];
    loadNoteLevels({ noteLevels: async () => levels }, 'an-1', tuningSettings(), (...args) => heard.push(args));
    loadNoteLevels({ noteLevels: () => Promise.reject(new Error('x')) }, 'an-1', tuningSettings(), (...args) => heard.push(args));
    const drop = loadNoteLevels({ noteLevels: async () => levels }, 'an-1', tuningSettings(), (...args) => heard.push(args));
    drop();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(heard).toEqual([[levels, null], [[], LEVELS_ERROR]]);
  });
});
