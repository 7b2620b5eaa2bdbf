// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyChain, type PluginChain } from '../domain/chain';
import { INITIAL_MIX, defaultSessionState, sessionReducer, validateSessionUi, type LiveMixSettings, type SessionState } from '../domain/session';
import { initialStudioState } from '../domain/studio';
import { DEFAULT_STRUCTURE, songVocals } from '../domain/song/state';
import { bytesReply, installShell, jsonReply, type SentCommand } from '../shell/testBridge';
import { createStudioStore, createWorkGuard, sessionUi } from '../store';
import { createPersistence, type SessionPlayback } from './persistence';
import { createSessionKeyEncoder, sessionKeys } from './sessionKeys';

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
const LEAD = sessionReducer(defaultSessionState(CAPABLE), { type: 'import/succeeded', audio: AUDIO });
const slot = (id: string) => ({ id, plugin: { id: 'p', name: 'EQ', vendor: 'v', path: '/p' }, bypass: false, mix: 1, outputDb: 0 });
const CHAIN = { ...emptyChain(), post: [slot('slot-1')] } as unknown as PluginChain;
const LIVE = JSON.stringify({ classId: 'c1', component: 'AQI=', controller: 'Aw==' });

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

const STOPPED: SessionPlayback = { position: () => 0, pause: () => {}, seek: () => {}, playing: false, readyAssetId: null, snapshotChain: async () => null };

/** The page's store with `lead` and `mix`, and its persistence over `playback`. */
function persistenceOf(lead: SessionState, mix: LiveMixSettings, playback: SessionPlayback = STOPPED) {
  const store = createStudioStore({ ...initialStudioState, live: { ...initialStudioState.live, inShell: true } });
  store.dispatch({ type: 'lead', action: { type: 'session/restored', session: lead } });
  store.dispatch({ type: 'mix/set', mix });
  const persistence = createPersistence({ store, guard: createWorkGuard(store), hasChooser: true, playback: () => playback });
  return { store, persistence };
}

/** A page with a lead and a vocal chain whose plug-in runs with `live` as its state. */
function page(playing: boolean) {
  const asked: string[] = [];
  const playback: SessionPlayback = {
    ...STOPPED,
    playing,
    snapshotChain: async (key) => {
      asked.push(key);
      return key === 'vocal' ? { 'slot-1': LIVE } : null;
    },
  };
  const { store, persistence } = persistenceOf(LEAD, { ...INITIAL_MIX, chain: CHAIN }, playback);
  return { store, asked, persistence };
}

function savedUi(sent: { command: string; json?: unknown }[]) {
  const body = sent.find((entry) => entry.command === 'save_session')?.json as { request: { ui: { mix: { chain?: PluginChain } } } } | undefined;
  return body?.request.ui;
}

describe('saving the live plug-in states', () => {
  const cases: [string, boolean, boolean, string | undefined][] = [
    ['a save writes the states the plug-ins hold now', false, false, LIVE],
    ['a save while playing still asks for them', true, false, LIVE],
    ['an autosave while stopped writes them too', false, true, LIVE],
    ['an autosave while playing keeps the stored ones', true, true, undefined],
  ];
  it.each(cases)('%s', async (_name, playing, autosave, state) => {
    const shell = installShell((sent) => jsonReply(sent.command === 'save_session' ? null : {}), { dialogAnswer: '/x/song.vlsession' });
    const { store, asked, persistence } = page(playing);
    if (autosave) {
      // An autosave follows a first save that named the file.
      await persistence.save(false);
      store.dispatch({ type: 'mix/set', mix: { ...store.getState().song.mix, chain: CHAIN } });
      shell.sent.length = 0;
      asked.length = 0;
    }
    expect(await persistence.save(false, autosave)).toBe(true);
    expect(savedUi(shell.sent)?.mix.chain?.post[0]?.state).toBe(state);
    // The page keeps what it saved, so the next save does not count the states as a change.
    expect(store.getState().song.mix.chain?.post[0]?.state).toBe(state);
    expect(asked.length > 0).toBe(state !== undefined);
  });
});

describe('a session just opened', () => {
  // Everything but the view as this page writes it.
  const written = sessionUi({ vocals: songVocals(LEAD), mix: INITIAL_MIX, piano: null, structure: DEFAULT_STRUCTURE }, 0);
  const manifest = (ui: object) => ({ version: 1, audio: AUDIO, analysis: null, render: null, vocals: [], ui });
  const VIEW = { time: null, pitch: null, original: true, corrected: true };
  const WRITTEN_VIEW = { ...VIEW, ruler: 'beats', meter: { numerator: 6, denominator: 8 }, shortBars: [], barOffsetBeats: 1 };
  const FOUR_FOUR = { numerator: 4, denominator: 4 };
  const { metronome: _m, metronomeLevel: _l, ...withoutMetronome } = written.mix;
  const { vocalMuted: _vm, vocalSolo: _vs, backingMuted: _bm, backingSolo: _bs, ...withoutFlags } = written.mix;

  async function opened(ui: object) {
    const reply = new TextEncoder().encode(JSON.stringify({ ticket: 't-1', manifest: manifest(ui) }));
    installShell((sent) =>
      sent.command === 'prepare_session' ? bytesReply(reply) : sent.command === 'prepared_backing' ? bytesReply(new Uint8Array()) : jsonReply(null),
    );
    const { store, persistence } = persistenceOf(defaultSessionState(CAPABLE), INITIAL_MIX);
    await persistence.open('/x/song.vlsession');
    return { store, persistence };
  }

  // [the saved page state, the meter it reopens in]: each as an older build, a hand edit or this
  // page writes it; the fields the page fills in with their defaults are no change.
  const cases: [string, object, { numerator: number; denominator: number }][] = [
    ['a view as this page writes it', { ...written, piano: WRITTEN_VIEW }, { numerator: 6, denominator: 8 }],
    ['an older view with beats per bar only', { ...written, piano: { ...VIEW, ruler: 'beats', beatsPerBar: 3 } }, { numerator: 3, denominator: 4 }],
    ['an older view without ruler or meter', { ...written, piano: VIEW }, FOUR_FOUR],
    ['a mix without the metronome', { ...written, mix: withoutMetronome }, FOUR_FOUR],
    ['a mix without the mute and solo flags', { ...written, mix: withoutFlags }, FOUR_FOUR],
  ];
  it.each(cases)('%s reopens in its meter, not edited until an edit', async (_name, ui, meter) => {
    const { store, persistence } = await opened(ui);
    expect(store.getState().sessionFile.statusText).toBe('Opened · song.vlsession');
    expect(store.getState().song.structure.grid.meter).toEqual(meter);
    expect([persistence.dirty(), persistence.autosaveDirty()]).toEqual([false, false]);
    store.dispatch({ type: 'mix/set', mix: { ...store.getState().song.mix, metronome: true } });
    expect([persistence.dirty(), persistence.autosaveDirty()]).toEqual([true, true]);
  });

  it('keeps the keys of a session this page wrote as the file holds them', async () => {
    const ui = { ...written, piano: WRITTEN_VIEW };
    const { store } = await opened(ui);
    const ids = { assetId: AUDIO.assetId, analysisId: null, renderId: null, singers: [] };
    expect(store.getState().sessionFile.saved).toEqual(sessionKeys(createSessionKeyEncoder(), { ui: validateSessionUi(manifest(ui)), ...ids }));
  });
});

describe('a session that cannot be opened', () => {
  const written = sessionUi({ vocals: songVocals(LEAD), mix: INITIAL_MIX, piano: null, structure: DEFAULT_STRUCTURE }, 0);
  const prepared = (backingName: string | null) =>
    bytesReply(new TextEncoder().encode(JSON.stringify({
      ticket: 't-1',
      manifest: { version: 1, audio: AUDIO, analysis: null, render: null, vocals: [], ui: { ...written, mix: { ...written.mix, backingName } } },
    })));
  /** The webview's decoder, refusing whatever it is given. */
  const refusingDecoder = () =>
    vi.stubGlobal('OfflineAudioContext', class {
      constructor(_channels: number, _length: number, readonly sampleRate: number) {}
      decodeAudioData() {
        return Promise.reject(new DOMException('Unable to decode audio data', 'EncodingError'));
      }
    });
  // [name, the shell's answers, the failure's own text, that text inside a longer message]
  const cases: [string, (sent: SentCommand) => Response | Promise<Response>, string, string][] = [
    ['the back end refuses the file',
      () => jsonReply({ code: 'io', operation: 'prepare_session', message: 'The session file could not be read.' }, 500),
      'The session file could not be read.', 'The session file could not be read.'],
    ['its backing section holds bytes the saved mix does not name',
      (sent) => (sent.command === 'prepare_session' ? prepared(null) : bytesReply(new Uint8Array([1, 2, 3]))),
      'The backing track in this session is incomplete. Your current session is unchanged.',
      'The backing track in this session is incomplete. Your current session is unchanged.'],
    ['its backing bytes cannot be decoded (a text without a full stop)',
      (sent) => (sent.command === 'prepare_session' ? prepared('backing.mp3') : bytesReply(new TextEncoder().encode('not audio at all'))),
      'Unable to decode audio data', 'Unable to decode audio data.'],
    ['the desktop service cannot be reached', () => Promise.reject(new TypeError('Failed to fetch')),
      'The desktop service could not be reached.', 'The desktop service could not be reached.'],
    ['the failure says nothing', () => jsonReply({ code: 'io', operation: 'prepare_session', message: ' ' }, 500),
      'The session could not be opened.', 'The session could not be opened.'],
  ];
  it.each(cases)('%s: says what failed, opened by hand and as the last session', async (_name, answer, alone, embedded) => {
    refusingDecoder();
    installShell(answer);
    const { store, persistence } = persistenceOf(LEAD, INITIAL_MIX);
    await persistence.open('/x/song.vlsession');
    expect(store.getState().sessionFile).toMatchObject({ error: alone, statusText: 'Session was not opened' });
    await persistence.open('/x/song.vlsession', true);
    expect(store.getState().sessionFile).toMatchObject({
      error: `Could not reopen your last session. ${embedded} Use Open Session to locate it or choose another file.`,
      statusText: 'Last session could not be reopened',
    });
    expect(store.getState().sessionFile.path).toBeNull();
  });

  it('says why when the chooser itself fails', async () => {
    const failure = { code: 'io', operation: 'plugin:dialog|open', message: 'The file chooser could not be shown.' };
    installShell(() => jsonReply(null), { dialogFailure: failure });
    const { store, persistence } = persistenceOf(LEAD, INITIAL_MIX);
    await persistence.open(null);
    expect(store.getState().sessionFile).toMatchObject({ error: failure.message, statusText: 'Session was not opened' });
  });
});

describe('a session that cannot be saved', () => {
  // [name, the back end's message, the alert of a Save, the alert of an autosave]
  const cases: [string, string, string, string][] = [
    ['a whole sentence', 'The folder is read-only.', 'The folder is read-only.',
      'Autosave failed: The folder is read-only. Your edits are still open. Use Save As to choose another location.'],
    ['a text without a full stop', 'Disk full', 'Disk full',
      'Autosave failed: Disk full. Your edits are still open. Use Save As to choose another location.'],
    ['an empty text', '', 'The session could not be saved.',
      'Autosave failed: The session could not be saved. Your edits are still open. Use Save As to choose another location.'],
  ];
  it.each(cases)('%s reads as a sentence in each alert', async (_name, message, saved, autosaved) => {
    const shell = installShell((sent) => jsonReply(sent.command === 'save_session' ? null : {}), { dialogAnswer: '/x/song.vlsession' });
    const { store, persistence } = persistenceOf(LEAD, INITIAL_MIX);
    expect(await persistence.save(false)).toBe(true);
    shell.sent.length = 0;
    installShell((sent) => (sent.command === 'save_session' ? jsonReply({ code: 'io', operation: 'save_session', message }, 500) : jsonReply({})));
    expect(await persistence.save(false)).toBe(false);
    expect(store.getState().sessionFile.error).toBe(saved);
    expect(await persistence.save(false, true)).toBe(false);
    expect(store.getState().sessionFile.autosaveError).toBe(autosaved);
  });
});

describe('a new lead import', () => {
  it('starts an unsaved session without the failed save’s message or its file', async () => {
    installShell((sent) => (sent.command === 'save_session' ? jsonReply({ code: 'io', operation: 'save_session', message: 'The disk is full.' }, 500) : jsonReply({})), {
      dialogAnswer: '/x/song.vlsession',
    });
    const { store, persistence } = page(false);
    await persistence.save(true);
    expect(store.getState().sessionFile.error).toBe('The disk is full.');
    persistence.resetForImport();
    expect(store.getState().sessionFile).toMatchObject({ error: null, path: null, statusText: 'Not saved yet', lastSavedAt: null });
  });
});

describe('staging the backing', () => {
  // [name, the backing's staged id before the save, the id the save names]
  const cases: [string, string | undefined, string][] = [
    ['a backing never staged is staged once, and the page keeps its id', undefined, 'staged-1'],
    ['a staged backing is named by the id it has', 'held-1', 'held-1'],
  ];
  it.each(cases)('%s', async (_name, stagedId, backingId) => {
    const shell = installShell((sent) => jsonReply(sent.command === 'stage_backing' ? { backingId: 'staged-1' } : null), {
      dialogAnswer: '/x/song.vlsession',
    });
    const backing = { fileName: 'b.wav', bytes: new Uint8Array([1, 2]), ...(stagedId === undefined ? {} : { stagedId }) };
    const { store, persistence } = persistenceOf(LEAD, { ...INITIAL_MIX, backing });
    expect(await persistence.save(false)).toBe(true);
    expect(await persistence.save(false)).toBe(true);
    const saves = shell.sent.filter((entry) => entry.command === 'save_session');
    expect(saves.map((entry) => (entry.json as { request: { backingId: string } }).request.backingId)).toEqual([backingId, backingId]);
    expect(shell.sent.filter((entry) => entry.command === 'stage_backing')).toHaveLength(stagedId === undefined ? 1 : 0);
    expect(store.getState().song.mix.backing?.stagedId).toBe(backingId);
  });
});

describe("an opened session's playhead", () => {
  it('is applied once the engine has the opened recording loaded, and only once', async () => {
    const reply = new TextEncoder().encode(JSON.stringify({
      ticket: 't-1',
      manifest: { version: 1, audio: AUDIO, analysis: null, render: null, vocals: [], ui: {
        ...sessionUi({ vocals: songVocals(LEAD), mix: INITIAL_MIX, piano: null, structure: DEFAULT_STRUCTURE }, 0),
        review: { source: 'original', playing: false, positionSeconds: 2.5, loop: null },
      } },
    }));
    installShell((sent) =>
      sent.command === 'prepare_session' ? bytesReply(reply) : sent.command === 'prepared_backing' ? bytesReply(new Uint8Array()) : jsonReply(null),
    );
    const seeks: number[] = [];
    const playback: SessionPlayback = { ...STOPPED, seek: (seconds) => void seeks.push(seconds) };
    const { store, persistence } = persistenceOf(defaultSessionState(CAPABLE), INITIAL_MIX, playback);
    await persistence.open('/x/song.vlsession');
    // Opened at its playhead, the song is as saved before the engine has it.
    expect(persistence.dirty()).toBe(false);
    persistence.seekWhenLoaded();
    expect(seeks).toEqual([]);
    playback.readyAssetId = 'asset-1';
    persistence.seekWhenLoaded();
    persistence.seekWhenLoaded();
    expect(seeks).toEqual([2.5]);
    expect(store.getState().sessionFile.pendingSeek).toBeNull();
  });
});
