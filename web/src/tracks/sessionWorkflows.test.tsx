// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyChain, type PluginChain } from '../domain/chain';
import { INITIAL_MIX, defaultSessionState, sessionReducer, type LiveMixSettings, type PianoView } from '../domain/session';
import { DEFAULT_STRUCTURE, leadVocal, restoredStructure, songVocals } from '../domain/song/state';
import { bytesReply, installShell, jsonReply } from '../shell/testBridge';
import { sessionUi } from '../store/outgoing';
import { createWorkGuard } from '../store/work';
import { act, render } from '../testing/render';
import { useSessionPersistence, type Persistence, type PersistenceInputs, type SessionPlayback } from './sessionWorkflows';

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

function Probe({ inputs, out }: { inputs: PersistenceInputs; out: { current: Persistence | null } }) {
  out.current = useSessionPersistence(inputs);
  return null;
}

/** A page with a lead and a vocal chain whose plug-in runs with `live` as its state. */
function page(playing: boolean) {
  const song = { vocals: songVocals(LEAD), mix: { ...INITIAL_MIX, chain: CHAIN } as LiveMixSettings, piano: null, structure: DEFAULT_STRUCTURE };
  const asked: string[] = [];
  const playback: SessionPlayback = {
    position: () => 0,
    pause: () => {},
    seek: () => {},
    playing,
    readyAssetId: null,
    snapshotChain: async (key) => {
      asked.push(key);
      return key === 'vocal' ? { 'slot-1': LIVE } : null;
    },
  };
  const inputs: PersistenceInputs = {
    hasChooser: true,
    leadFolder: null,
    guard: createWorkGuard(),
    song: () => song,
    lead: { dispatch: () => {} },
    singers: { setTracks: () => {} },
    setMix: (update) => {
      song.mix = update(song.mix);
    },
    restorePiano: () => {},
    playback,
    onOpened: () => {},
  };
  const out: { current: Persistence | null } = { current: null };
  render(<Probe inputs={inputs} out={out} />);
  return { song, asked, out };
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
    const { song, asked, out } = page(playing);
    if (autosave) {
      // An autosave follows a first save that named the file.
      await act(async () => void (await out.current!.save(false)));
      song.mix = { ...song.mix, chain: CHAIN };
      shell.sent.length = 0;
      asked.length = 0;
    }
    let saved = false;
    await act(async () => {
      saved = await out.current!.save(false, autosave);
    });
    expect(saved).toBe(true);
    expect(savedUi(shell.sent)?.mix.chain?.post[0]?.state).toBe(state);
    // The page keeps what it saved, so the next save does not count the states as a change.
    expect(song.mix.chain?.post[0]?.state).toBe(state);
    expect(asked.length > 0).toBe(state !== undefined);
  });
});

describe('a session just opened', () => {
  /** A page that holds what an open restores, as the studio store does. */
  function openingPage() {
    const song = {
      vocals: songVocals(defaultSessionState(CAPABLE)),
      mix: INITIAL_MIX as LiveMixSettings,
      piano: null as PianoView | null,
      structure: DEFAULT_STRUCTURE,
    };
    const inputs: PersistenceInputs = {
      hasChooser: true,
      leadFolder: null,
      guard: createWorkGuard(),
      song: () => song,
      lead: {
        dispatch: (action) => {
          song.vocals = songVocals(sessionReducer(leadVocal(song), action));
        },
      },
      singers: { setTracks: () => {} },
      setMix: (update) => {
        song.mix = update(song.mix);
      },
      restorePiano: (view) => {
        song.piano = view;
        song.structure = restoredStructure(view);
      },
      playback: { position: () => 0, pause: () => {}, seek: () => {}, playing: false, readyAssetId: null, snapshotChain: async () => null },
      onOpened: () => {},
    };
    const out: { current: Persistence | null } = { current: null };
    render(<Probe inputs={inputs} out={out} />);
    return { song, out };
  }

  // Everything but the view as this page writes it.
  const manifest = (piano: object) => ({
    version: 1,
    audio: AUDIO,
    analysis: null,
    render: null,
    vocals: [],
    ui: { ...sessionUi({ vocals: songVocals(LEAD), mix: INITIAL_MIX, piano: null, structure: DEFAULT_STRUCTURE }, 0), piano },
  });
  const VIEW = { time: null, pitch: null, original: true, corrected: true };

  // [the saved view, the meter it reopens in]
  const cases: [string, object, { numerator: number; denominator: number }][] = [
    ['a view as this page writes it', { ...VIEW, ruler: 'beats', meter: { numerator: 6, denominator: 8 }, shortBars: [], barOffsetBeats: 1 },
      { numerator: 6, denominator: 8 }],
    ['an older view with beats per bar only', { ...VIEW, ruler: 'beats', beatsPerBar: 3 }, { numerator: 3, denominator: 4 }],
    ['an older view without ruler or meter', VIEW, { numerator: 4, denominator: 4 }],
  ];
  it.each(cases)('%s reopens in its meter and is not edited', async (_name, piano, meter) => {
    const reply = new TextEncoder().encode(JSON.stringify({ ticket: 't-1', manifest: manifest(piano) }));
    installShell((sent) =>
      sent.command === 'prepare_session' ? bytesReply(reply) : sent.command === 'prepared_backing' ? bytesReply(new Uint8Array()) : jsonReply(null),
    );
    const { song, out } = openingPage();
    await act(async () => out.current!.open('/x/song.vlsession'));
    expect(out.current!.statusText).toBe('Opened · song.vlsession');
    expect(song.structure.grid.meter).toEqual(meter);
    expect(out.current!.dirty).toBe(false);
  });
});

describe('a new lead import', () => {
  it('starts an unsaved session without the failed save’s message or its file', async () => {
    installShell((sent) => (sent.command === 'save_session' ? jsonReply({ code: 'io', operation: 'save_session', message: 'The disk is full.' }, 500) : jsonReply({})), {
      dialogAnswer: '/x/song.vlsession',
    });
    const { out } = page(false);
    await act(async () => void (await out.current!.save(true)));
    expect(out.current!.sessionError).toBe('The disk is full.');
    act(() => out.current!.resetForImport());
    expect(out.current!).toMatchObject({ sessionError: null, sessionPath: null, statusText: 'Not saved yet', lastSavedAt: null });
  });
});
