// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  INITIAL_MIX,
  createCanonicalJson,
  createCanonicalSize,
  defaultSessionState,
  defaultSettings,
  retainedAudio,
  retainedRender,
  sessionReducer,
  validateSessionUi,
  type SessionState,
  type SessionUi,
} from '../domain/session';
import { newVocalTrack } from '../tracks/vocalTracks';
import { act } from '../testing/render';
import { AutosaveClock, startAutosave, type AutosaveInputs } from './autosave';
import { LAST_SESSION_KEY, LastSessionStore, defaultSessionPath, isSessionPath } from './sessionPaths';
import { recordsBytes, writeSession } from './saveSteps';
import { SAVE_ESTIMATE_LIMIT, createSessionKeyEncoder, fitHistoryForSave, sessionKeys, utf8Length } from './sessionKeys';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('session paths', () => {
  it.each([
    ['an absolute POSIX path', '/home/me/song.vlsession', true],
    ['a drive letter and a backslash, upper-case extension', 'c:\\Songs\\take.VLSESSION', true],
    ['a drive letter and a slash', 'D:/take.vlsession', true],
    ['a relative path', 'songs/take.vlsession', false],
    ['no session extension', '/home/me/take.wav', false],
    ['a NUL character', '/home/me/ta\0ke.vlsession', false],
    ['more than 32768 characters', `/${'a'.repeat(32_758)}.vlsession`, false],
    ['not a text', 42, false],
  ])('%s', (_name, path, valid) => expect(isSessionPath(path)).toBe(valid));

  it('stores only valid paths and reads an invalid stored one as none', () => {
    expect(LastSessionStore.remember(localStorage, 'take.vlsession')).toBe(false);
    expect(localStorage.getItem(LAST_SESSION_KEY)).toBeNull();
    expect(LastSessionStore.remember(localStorage, '/a/take.vlsession')).toBe(true);
    expect(LastSessionStore.read(localStorage)).toBe('/a/take.vlsession');
    localStorage.setItem(LAST_SESSION_KEY, '/a/take.wav');
    expect(LastSessionStore.read(localStorage)).toBeNull();
    expect(LastSessionStore.forget(localStorage)).toBe(true);
  });

  it('treats failing storage as empty', () => {
    const failing = {
      getItem: () => { throw new Error('denied'); },
      setItem: () => { throw new Error('denied'); },
      removeItem: () => { throw new Error('denied'); },
    } as unknown as Storage;
    expect(LastSessionStore.read(failing)).toBeNull();
    expect(LastSessionStore.remember(failing, '/a/take.vlsession')).toBe(false);
    expect(LastSessionStore.forget(failing)).toBe(false);
    expect(LastSessionStore.read(null)).toBeNull();
  });

  it('suggests the lead file name without .wav', () => {
    expect(defaultSessionPath('take.final.WAV')).toBe('take.final.vlsession');
    expect(defaultSessionPath('take.flac')).toBe('take.flac.vlsession');
  });
});

describe('autosave clock', () => {
  it.each([
    ['before the interval', 179_999, true, true, false],
    ['at the interval', 180_000, true, true, true],
    ['without changes', 200_000, false, true, false],
    ['while not ready', 200_000, true, false, false],
  ])('%s', (_name, at, dirty, ready, taken) => {
    expect(AutosaveClock(0).take(at, dirty, ready)).toBe(taken);
  });

  it('counts from the last save and moves on after each take', () => {
    const clock = AutosaveClock(0);
    clock.saved(100_000);
    expect(clock.take(200_000, true, true)).toBe(false);
    expect(clock.take(280_000, true, true)).toBe(true);
    expect(clock.take(281_000, true, true)).toBe(false);
    expect(clock.next).toBe(460_000);
  });
});

describe('autosave driver', () => {
  let stop: () => void = () => {};
  afterEach(() => stop());

  function setup(overrides: Partial<AutosaveInputs> = {}) {
    vi.useFakeTimers({ now: 0 });
    let settle: () => void = () => {};
    const save = vi.fn(() => new Promise<void>((resolve) => (settle = resolve)));
    const props = { scope: 'asset-1:/a.vlsession', dirty: true, ready: true, saveCounter: 0, save, ...overrides };
    stop = startAutosave(() => props, () => () => {});
    return { save, settle: () => settle() };
  }

  it('saves at the first poll after three minutes and never twice at once', async () => {
    const { save, settle } = setup();
    await act(async () => vi.advanceTimersByTime(179_000));
    expect(save).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(save).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(400_000));
    expect(save).toHaveBeenCalledTimes(1);
    await act(async () => settle());
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('waits while a pointer is held and saves at the next poll after it is released', async () => {
    const { save } = setup();
    window.dispatchEvent(new Event('pointerdown'));
    await act(async () => vi.advanceTimersByTime(200_000));
    expect(save).not.toHaveBeenCalled();
    window.dispatchEvent(new Event('pointerup'));
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('starts the three minutes again after a save or an open, or a change of file', async () => {
    vi.useFakeTimers({ now: 0 });
    const save = vi.fn(async () => {});
    let inputs: AutosaveInputs = { scope: 'asset-1:/a.vlsession', dirty: true, ready: true, saveCounter: 0, save };
    let changed: () => void = () => {};
    stop = startAutosave(() => inputs, (listener) => ((changed = listener), () => {}));
    await act(async () => vi.advanceTimersByTime(170_000));
    inputs = { ...inputs, saveCounter: 1 };
    changed();
    await act(async () => vi.advanceTimersByTime(100_000));
    inputs = { ...inputs, scope: 'asset-1:/b.vlsession' };
    changed();
    await act(async () => vi.advanceTimersByTime(179_000));
    expect(save).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(save).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no scope', { scope: null }],
    ['no changes', { dirty: false }],
    ['not ready', { ready: false }],
  ])('does nothing with %s', async (_name, overrides) => {
    const { save } = setup(overrides);
    await act(async () => vi.advanceTimersByTime(400_000));
    expect(save).not.toHaveBeenCalled();
  });
});

function ui(past: SessionUi['history']['past'], future: SessionUi['history']['future'] = []): SessionUi {
  return {
    settings: defaultSettings(),
    history: { past, future, lastGroup: null },
    renderSettings: null,
    review: { source: 'original', playing: false, positionSeconds: 42, loop: null },
    piano: { time: null, pitch: null, original: true, corrected: true },
    mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backingName: null },
  };
}

describe('session keys', () => {
  it('give equal content one key whatever the key order, and any change another', () => {
    const encode = createSessionKeyEncoder();
    const long = Array.from({ length: 50 }, (_, i) => ({ noteId: `n${i}`, gainDb: 1 }));
    const a = { b: long, a: { x: 1, y: undefined } };
    expect(encode(a)).toBe(createSessionKeyEncoder()({ a: { x: 1 }, b: long.map((entry) => ({ gainDb: 1, noteId: entry.noteId })) }));
    expect(encode({ ...a, b: [...long.slice(0, 49), { noteId: 'n49', gainDb: 2 }] })).not.toBe(encode(a));
    expect(encode({ x: 1 })).toBe('{"x":1}');
    expect(encode(long)).toMatch(/^#[0-9a-z]+\.[0-9a-z]+$/);
  });

  it('leave the playhead out of the autosave key only', () => {
    const encode = createSessionKeyEncoder();
    const inputs = { assetId: 'a', analysisId: null, renderId: null, singers: [] };
    const here = sessionKeys(encode, { ui: ui([]), ...inputs });
    const moved = sessionKeys(encode, { ui: { ...ui([]), review: { ...ui([]).review, positionSeconds: 7 } }, ...inputs });
    expect(moved.session).not.toBe(here.session);
    expect(moved.autosave).toBe(here.autosave);
  });
});

describe('the saved history', () => {
  // Each snapshot carries a long chord list, as a session with detected chords does.
  const chords = Array.from({ length: 60 }, (_, i) => ({ start: i, end: i + 1, root: i % 12, quality: 'maj', confidence: 0.5 }));
  const snapshot = (i: number) => ({ ...defaultSettings(), correctionAmount: (i % 100) / 100, chords });

  it('drops the oldest undo steps, then the farthest redo steps, until the estimate fits', () => {
    const encode = createCanonicalJson();
    const past = Array.from({ length: 4500 }, (_, i) => snapshot(i));
    const future = Array.from({ length: 500 }, (_, i) => snapshot(i));
    const full = ui(past, future);
    expect(utf8Length(encode(full))).toBeGreaterThan(16 * 1024 * 1024);
    const saved = fitHistoryForSave(full, 1_000_000, createCanonicalSize());
    expect(utf8Length(encode(saved)) + 1_000_000).toBeLessThanOrEqual(SAVE_ESTIMATE_LIMIT);
    expect(saved.history.past.at(-1)).toBe(past.at(-1));
    expect(saved.history.past.length).toBeLessThan(past.length);
    expect(saved.history.future).toEqual(future);
    expect(full.history.past).toHaveLength(4500);
    // The saved copy reads back as a valid session.
    const manifest = {
      version: 1, analysis: null, render: null, vocals: [],
      audio: { assetId: 'a', fileName: 'a.wav', format: 'wav', durationSeconds: 100, sampleRateHz: 44100, channels: 1, bitDepth: 16 },
      ui: JSON.parse(JSON.stringify(saved)),
    };
    expect(validateSessionUi(manifest).history.past).toHaveLength(saved.history.past.length);
  });

  it('then trims the redo steps from the far end when the undo steps are not enough', () => {
    const future = Array.from({ length: 10 }, (_, i) => snapshot(i));
    const saved = fitHistoryForSave(ui([snapshot(0)], future), SAVE_ESTIMATE_LIMIT - 5_000, createCanonicalSize());
    expect(saved.history.past).toEqual([]);
    expect(saved.history.future).toEqual(future.slice(0, saved.history.future.length));
    expect(saved.history.future.length).toBeLessThan(10);
  });

  it('is fitted while the page keeps its thread: a task waiting before the save runs before the file is written', async () => {
    const audio = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
    const capable = { import: true, analysis: true, tuning: true, playback: true, export: true };
    const lead = sessionReducer(defaultSessionState(capable), { type: 'import/succeeded', audio });
    const order: string[] = [];
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      order.push('page');
      channel.port1.close();
    };
    channel.port2.postMessage(null);
    const written = ui([snapshot(0)], [snapshot(1)]);
    const sent: { ui: SessionUi }[] = [];
    await writeSession(
      { path: '/s/take.vlsession', assetId: 'asset-1', lead, singers: [], ui: written, mix: INITIAL_MIX, backingId: null },
      { saveSession: async (request) => void (order.push('save'), sent.push(request as { ui: SessionUi })) },
    );
    expect(order).toEqual(['page', 'save']);
    expect(sent[0]!.ui).toEqual(written);
  });

  it('measures each recording\'s records as the text of their list, writing each record out only once', async () => {
    const capable = { import: true, analysis: true, tuning: true, playback: true, export: true };
    const audio = { assetId: 'asset-1', fileName: 'Chœur — take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
    const imported = sessionReducer(defaultSessionState(capable), { type: 'import/succeeded', audio });
    // An analysis that counts how often its members are listed, as writing it out does.
    let listed = 0;
    const analysis = new Proxy(
      { analysisId: 'analysis-1', notes: [{ name: 'D♯4', startSeconds: 0.5 }], frames: Array.from({ length: 50 }, (_, i) => ({ t: i * 0.02, hz: 220 + i })) },
      { ownKeys: (target) => ((listed += 1), Reflect.ownKeys(target)) },
    );
    const lead = { ...imported, analysis: { kind: 'ready', analysis } } as unknown as SessionState;
    const singer = newVocalTrack('singer-1', { ...audio, assetId: 'asset-2', fileName: 'ünder.wav' }, capable, defaultSettings());
    const text = (state: SessionState) =>
      createCanonicalJson()([retainedAudio(state), state.analysis.kind === 'ready' ? state.analysis.analysis : null, retainedRender(state)?.render ?? null]);
    const expected = utf8Length(text(lead)) + utf8Length(text(singer.session));
    listed = 0;

    expect(await recordsBytes(lead, [singer])).toBe(expected);
    expect(listed).toBeGreaterThan(0);
    listed = 0;
    expect(await recordsBytes(lead, [singer])).toBe(expected);
    expect(listed).toBe(0);
  });

  it('counts UTF-8 bytes', () => {
    expect(utf8Length('a−∞😀')).toBe(1 + 3 + 3 + 4);
  });
});
