import { describe, expect, it } from 'vitest';
import type { MusicalKey, PitchAnalysis } from '../domain/audio';
import { DEFAULT_GRID } from '../domain/barGrid';
import { applySlotStates, emptyChain, type PluginChain } from '../domain/chain';
import { newHarmonyTrack, type HarmonyTrack } from '../domain/harmony';
import {
  INITIAL_MIX,
  defaultSessionState,
  newVocalTrack,
  sessionReducer,
  type SessionAction,
  type PianoView,
  type SessionState,
  type VocalTrack,
} from '../domain/session';
import { songVocals, type SongStructure } from '../domain/song/state';
import type { Work } from '../domain/work';
import { correctedAudio, sungNote } from '../testing/records';
import {
  autosaveReady,
  correctionStatus,
  desiredGains,
  engineNoteGains,
  exportLead,
  fileWork,
  guardInputs,
  harmonySource,
  operationRunning,
  previewEnabled,
  autoApplyReadiness,
  restoredStructure,
  savedPianoView,
  singerControlsEnabled,
  singerRollKey,
  tuningEnabled,
  working,
} from './selectors';
import type { Connection } from '../domain/connection';
import { BROWSER_PREVIEW, EARLIER_START, NO_TOKEN, connectedStatus, type ShellStatus } from '../domain/frame';
import { initialStudioState, type StudioState } from '../domain/studio';
import { shellStatusOf } from './studioSelectors';
import { selectSong, type Song } from './song';
import { engineInputs, exportInputs, sessionUi } from './outgoing';

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
const ANALYSIS: PitchAnalysis = {
  analysisId: 'an-1', assetId: 'asset-1', frames: [], notes: [sungNote('n1', 0, 1), sungNote('n2', 1, 2)], keyCandidates: [], warnings: [],
};

function session(...actions: SessionAction[]): SessionState {
  return actions.reduce(sessionReducer, defaultSessionState(CAPABLE));
}

const IMPORTED = session({ type: 'import/succeeded', audio: AUDIO });
const ANALYSED = sessionReducer(IMPORTED, { type: 'analyse/succeeded', analysis: ANALYSIS });
const RENDERED = [{ type: 'render/started' } as const, { type: 'render/succeeded', render: correctedAudio({ renderId: 'r1' }) } as const]
  .reduce(sessionReducer, ANALYSED);
const STALE = sessionReducer(RENDERED, { type: 'edit', settings: { ...RENDERED.settings, correctionAmount: 0.9 } });
const RENDERING = sessionReducer(STALE, { type: 'render/started' });

function singer(id: string, state: SessionState, change: Partial<VocalTrack> = {}): VocalTrack {
  return { ...newVocalTrack(id, AUDIO, CAPABLE, state.settings), session: state, ...change };
}

/** A change to the test song, with its lead and singers named apart as the cases read best. */
type SongChange = Partial<Omit<Song, 'vocals'>> & { lead?: SessionState; singers?: VocalTrack[] };

/** A song with the lead analysed and edited since its render, nothing else going on. */
function song({ lead = STALE, singers = [], ...change }: SongChange = {}): Song {
  return {
    inShell: true,
    vocals: songVocals(lead, singers),
    singerAudioLoading: false,
    singerAudio: [],
    mix: INITIAL_MIX,
    backing: null,
    beats: null,
    harmonies: [],
    structure: { grid: DEFAULT_GRID, pickupBeats: 0 },
    piano: null,
    view: { dialogShown: false, confirmShown: false, pathPrompt: false },
    preview: { audition: 'idle', auditionError: null, playing: false, endsAt: null, volume: null },
    engineSettled: true,
    work: null,
    ...change,
  };
}

const singerWork: Work = { kind: 'analyse', owner: 'singer-1' };
const preview = (change: Partial<Song['preview']>): SongChange => ({ preview: { ...song().preview, ...change } });
const view = (change: Partial<Song['view']>): SongChange => ({ view: { ...song().view, ...change } });
const busySinger = { singers: [singer('singer-1', sessionReducer(IMPORTED, { type: 'analyse/started' }))] };

describe('the enable flags', () => {
  // [state, tuning enabled, ready to auto-apply, operation running, autosave ready, preview enabled, singer controls]
  const cases: [string, SongChange, boolean, boolean, boolean, boolean, boolean, boolean][] = [
    ['an edited lead, nothing else going on', {}, true, true, false, true, true, true],
    ['no analysis yet', { lead: IMPORTED }, false, false, false, true, false, true],
    ['the render is current', { lead: RENDERED }, true, false, false, true, true, true],
    // The singer controls read the work guard alone, which every render and analysis holds.
    ['the lead renders', { lead: RENDERING }, false, false, true, false, false, true],
    ['the lead renders, holding the page', { lead: RENDERING, work: { kind: 'render', owner: 'lead' } }, false, false, true, false, false, false],
    ["a singer's analysis holds the page", { work: singerWork }, true, false, true, false, false, false],
    ['a singer analyses (its session busy)', busySinger, true, false, true, false, false, true],
    ['a harmony file is read', { work: { kind: 'harmony-import', owner: 'page' } }, true, false, true, false, false, false],
    ['a note preview is prepared', preview({ audition: 'preparing' }), true, false, true, false, true, true],
    ['a note preview plays', preview({ playing: true }), true, false, false, false, true, true],
    ['a failed note preview', preview({ audition: 'error', auditionError: 'gone' }), true, true, false, true, true, true],
    // Harmony voices never hold the page: the singers stay usable and a save may run beside them.
    ['a harmony voice renders', { harmonies: [{ status: 'rendering', rvcStatus: null }] }, true, true, true, true, false, true],
    ['a harmony voice converts', { harmonies: [{ status: 'ready', rvcStatus: 'rendering' }] }, true, true, true, true, false, true],
    ['a harmony voice waits for its render', { harmonies: [{ status: 'waiting', rvcStatus: null }] }, true, true, true, true, false, true],
    ['a harmony voice waits with nothing to render from', { lead: ANALYSED, harmonies: [{ status: 'waiting', rvcStatus: null }] },
      true, true, false, true, true, true],
    // An export holds the page as work from its destination chooser to its end, as any chooser does.
    ['an export runs', { work: { kind: 'export', owner: 'page' } }, true, false, true, false, false, false],
    ['a file chooser is open', { work: { kind: 'file-dialog', owner: 'page' } }, true, false, true, false, false, false],
    ['the save prompt is shown', view({ confirmShown: true }), true, false, false, false, true, true],
    ['a typed path is asked for', view({ pathPrompt: true }), true, false, false, false, true, true],
    ['outside the desktop shell', { inShell: false }, true, true, false, false, true, true],
  ];
  it.each(cases)('%s', (_name, change, tuning, autoApply, running, autosave, previews, singers) => {
    const state = song(change);
    expect({
      tuning: tuningEnabled(state),
      autoApply: autoApplyReadiness(state).ready,
      running: operationRunning(state),
      autosave: autosaveReady(state),
      previews: previewEnabled(state),
      singers: singerControlsEnabled(state),
    }).toEqual({ tuning, autoApply, running, autosave, previews, singers });
  });

  // The wait of the automatic apply may count from a playing audition's end, and only then.
  const waits: [string, SongChange, { ready: boolean; from: number | null }][] = [
    ['nothing holds it', {}, { ready: true, from: null }],
    ['a note preview plays to a known end', preview({ playing: true, endsAt: 5000 }), { ready: true, from: 5000 }],
    ['a note preview plays to an end not known', preview({ playing: true }), { ready: false, from: null }],
    ['a note preview plays while the next is prepared', preview({ playing: true, endsAt: 5000, audition: 'preparing' }), { ready: false, from: null }],
    ['a note preview plays while the save prompt is shown', { ...preview({ playing: true, endsAt: 5000 }), ...view({ confirmShown: true }) }, { ready: false, from: null }],
  ];
  it.each(waits)('the automatic apply when %s', (_name, change, readiness) => {
    expect(autoApplyReadiness(song(change))).toEqual(readiness);
  });

  // The dialogs as the studio holds them: the export dialog holds nothing back (it asks for the
  // render it would otherwise wait for); the others hold both.
  const shown: [string, Partial<StudioState['song']['view']>, Work | null, boolean][] = [
    ['the export dialog', { exportOpen: true }, null, true],
    ['the export dialog while its export runs', { exportOpen: true }, { kind: 'export', owner: 'page' }, false],
    ['the save prompt', { pendingConfirm: 'open' }, null, false],
    ['a typed-path dialog', { pathDialog: 'vocal' }, null, false],
    ['the audio preview dialog', { previewPath: '/x/take.wav' }, null, false],
  ];
  it.each(shown)('the automatic apply and autosave with %s open', (_name, shownView, work, runs) => {
    const state: StudioState = {
      ...initialStudioState,
      work,
      live: { ...initialStudioState.live, inShell: true },
      song: { ...initialStudioState.song, vocals: songVocals(STALE), view: { ...initialStudioState.song.view, ...shownView } },
    };
    expect([autoApplyReadiness(selectSong(state)).ready, autosaveReady(selectSong(state))]).toEqual([runs, runs]);
  });

  const kinds: [Work['kind'], boolean, boolean][] = [
    ['session', true, true],
    ['autosave', true, false],
    ['install', true, false],
    ['file-dialog', false, true],
    ['backing', false, true],
    ['harmony-import', false, true],
    ['render', false, false],
    ['export', false, false],
  ];
  it.each(kinds)('%s work: working %s, file work %s', (kind, isWorking, isFileWork) => {
    const state = song({ work: { kind, owner: 'page' } });
    expect([working(state), fileWork(state)]).toEqual([isWorking, isFileWork]);
  });

  it('hands the guards every kind of work, the install apart from the rest', () => {
    expect(guardInputs(song({ work: { kind: 'install', owner: 'page' } }), true, false)).toMatchObject({
      busy: false, installingUpdate: true, working: true, dirty: true,
    });
    expect(guardInputs(song(preview({ audition: 'preparing' })), false, false)).toMatchObject({ busy: false, operationRunning: true });
    expect(guardInputs(song({ work: singerWork }), false, true)).toMatchObject({ busy: true, updateInstalling: true });
  });
});

describe('what leaves the page', () => {
  it('moves the chords by the backing offset into the harmony source, and sends nothing without a render', () => {
    const chords = [{ start: 0.5, end: 2, root: 0, quality: 'maj' }];
    const lead = sessionReducer(RENDERED, { type: 'edit', settings: { ...RENDERED.settings, chords } });
    const source = harmonySource({ inShell: true, vocals: songVocals(lead), mix: { ...INITIAL_MIX, offset: 1.25 } });
    expect(source).toMatchObject({ analysisId: 'an-1', renderId: 'r1', sampleRate: 44100, chords: [{ start: 1.75, end: 3.25, root: 0 }] });
    expect(harmonySource({ inShell: true, vocals: songVocals(ANALYSED), mix: INITIAL_MIX })).toBeNull();
    expect(harmonySource({ inShell: false, vocals: songVocals(lead), mix: INITIAL_MIX })).toBeNull();
  });

  const gains: [string, { noteId: string; gainDb: number }[] | null, { noteId: string; gainDb: number }[]][] = [
    ['no drag', null, [{ noteId: 'n1', gainDb: -3 }]],
    ['a drag of a stored gain', [{ noteId: 'n1', gainDb: -9 }], [{ noteId: 'n1', gainDb: -9 }]],
    ['a drag of another note', [{ noteId: 'n2', gainDb: 4 }], [{ noteId: 'n1', gainDb: -3 }, { noteId: 'n2', gainDb: 4 }]],
  ];
  it.each(gains)('lays the dragged volumes over the stored ones: %s', (_name, dragged, desired) => {
    expect(desiredGains([{ noteId: 'n1', gainDb: -3 }], dragged)).toEqual(desired);
    const lead = sessionReducer(RENDERED, { type: 'edit', settings: { ...RENDERED.settings, noteGain: [{ noteId: 'n1', gainDb: -3 }] } });
    expect(engineNoteGains({ vocals: songVocals(lead), preview: { volume: dragged } })).toMatchObject({ renderId: 'r1', desired, ids: ['n1', 'n2'] });
  });

  it('gives the export the render only while it is current', () => {
    expect(exportLead({ vocals: songVocals(RENDERED) })).toMatchObject({ assetId: 'asset-1', renderId: 'r1', durationSeconds: 4 });
    expect(exportLead({ vocals: songVocals(STALE) })?.renderId).toBeNull();
    expect(exportLead({ vocals: songVocals(session()) })).toBeNull();
  });
});

describe('the key a singer’s roll shows', () => {
  const G_MAJOR: MusicalKey = { tonic: 'G', scale: 'major' };
  const D_MAJOR: MusicalKey = { tonic: 'D', scale: 'major' };
  const A_MINOR: MusicalKey = { tonic: 'A', scale: 'minor' };
  const detected = (id: string, key: MusicalKey): PitchAnalysis => ({ ...ANALYSIS, analysisId: id, keyCandidates: [{ key, confidence: 0.8 }] });
  // The lead detects G major; the singer's own line, a fifth above, reads as D major.
  const leadIn = (keyOverride: MusicalKey | null) =>
    [{ type: 'analyse/succeeded', analysis: detected('an-lead', G_MAJOR) } as const, { type: 'edit', settings: { ...IMPORTED.settings, keyOverride } } as const]
      .reduce(sessionReducer, IMPORTED);
  const analysedSinger = (lead: SessionState, own?: MusicalKey) => {
    const added = newVocalTrack('singer-alto', AUDIO, CAPABLE, lead.settings);
    const analysed = sessionReducer(added.session, { type: 'analyse/succeeded', analysis: detected('an-alto', D_MAJOR) });
    const session = own === undefined ? analysed : sessionReducer(analysed, { type: 'edit', settings: { ...analysed.settings, keyOverride: own } });
    return { ...added, session };
  };

  it.each([
    ['a lead without a chosen key: the detected song key, not the singer’s own', leadIn(null), undefined, G_MAJOR],
    ['a lead in a chosen key, copied when the singer was added', leadIn(G_MAJOR), undefined, G_MAJOR],
    ['a key chosen for the singer itself', leadIn(null), A_MINOR, A_MINOR],
    ['a lead not analysed and without a key: none', IMPORTED, undefined, null],
  ])('after the singer’s analysis, %s', (_, lead, own, expected) => {
    const alto = analysedSinger(lead, own);
    expect(singerRollKey({ vocals: songVocals(lead, [alto]) }, alto)).toEqual(expected);
  });
});

describe('correctionStatus', () => {
  const cases: [string, SongChange, { problem: boolean; updating: boolean; title: string }][] = [
    ['nothing going on', { lead: RENDERED }, { problem: false, updating: false, title: 'Correction' }],
    ['the lead renders', { lead: RENDERING }, { problem: false, updating: true, title: 'Correction · Updating audio…' }],
    ['a singer works', { lead: RENDERED, work: singerWork }, { problem: false, updating: true, title: 'Correction · Updating audio…' }],
    ["the singers' audio loads", { lead: RENDERED, singerAudioLoading: true }, { problem: false, updating: true, title: 'Correction · Updating audio…' }],
    ['a note preview is prepared', { lead: RENDERED, ...preview({ audition: 'preparing' }) },
      { problem: false, updating: true, title: 'Correction · Updating audio…' }],
    ['a note preview plays', { lead: RENDERED, ...preview({ playing: true }) },
      { problem: false, updating: false, title: 'Correction · Playing edited passage' }],
    ['a note preview failed', { lead: RENDERED, ...preview({ audition: 'error', auditionError: 'That note is gone.' }) },
      { problem: true, updating: false, title: 'Correction · Note preview: That note is gone.' }],
    ['the engine still loads the lead', { lead: RENDERED, engineSettled: false }, { problem: false, updating: true, title: 'Correction · Updating audio…' }],
  ];
  it.each(cases)('%s', (_name, change, status) => {
    expect(correctionStatus(song(change))).toEqual(status);
  });
});

describe('the connection status', () => {
  const error = { code: 'backend_unavailable', operation: 'app_status', message: 'The desktop service could not be reached.' } as const;
  const cases: [string, boolean, Connection, string | null, ShellStatus][] = [
    ['outside the shell', false, { state: 'refused' }, null, BROWSER_PREVIEW],
    ['answered', true, { state: 'ready', status: { version: '1.2.3', implemented: { import: true, analysis: true, tuning: true, playback: true, export: true } } }, null, connectedStatus('1.2.3')],
    ['a refused token, over a refused cancel', true, { state: 'refused' }, 'Cancel refused.', EARLIER_START],
    ['an address without a token, not "could not be reached"', true, { state: 'tokenless' }, null, NO_TOKEN],
    ['a failed status call', true, { state: 'failed', error }, null, { state: 'error', text: error.message }],
  ];
  it.each(cases)('%s', (_name, inShell, connection, cancelFailure, shown) => {
    expect(shellStatusOf(inShell, connection, cancelFailure)).toEqual(shown);
  });
});

describe('the saved roll view', () => {
  it('carries the song structure, and a session opened gives it back', () => {
    const grid = { meter: { numerator: 3, denominator: 4 }, shortBars: [{ bar: 4, numerator: 2, denominator: 4 }] };
    const saved = savedPianoView({ piano: { time: { start: 1, span: 8 }, pitch: null, original: true, corrected: false }, structure: { grid, pickupBeats: 1 } });
    expect(saved).toEqual({
      time: { start: 1, span: 8 }, pitch: null, original: true, corrected: false, meter: grid.meter, shortBars: grid.shortBars, barOffsetBeats: 1,
    });
    expect(restoredStructure(saved)).toEqual({ grid, pickupBeats: 1 });
    expect(restoredStructure(null)).toEqual({ grid: DEFAULT_GRID, pickupBeats: 0 });
  });

  const VIEW = { time: null, pitch: null, original: true, corrected: true };
  const restored: [string, PianoView, SongStructure][] = [
    ['no meter: 4/4', VIEW, { grid: DEFAULT_GRID, pickupBeats: 0 }],
    ['an older beats per bar', { ...VIEW, beatsPerBar: 3 }, { grid: { meter: { numerator: 3, denominator: 4 }, shortBars: [] }, pickupBeats: 0 }],
    ['the meter before beats per bar', { ...VIEW, beatsPerBar: 3, meter: { numerator: 6, denominator: 8 }, barOffsetBeats: -2 },
      { grid: { meter: { numerator: 6, denominator: 8 }, shortBars: [] }, pickupBeats: -2 }],
    ['short bars in an older meter', { ...VIEW, beatsPerBar: 3, shortBars: [{ bar: 2, numerator: 2, denominator: 4 }] },
      { grid: { meter: { numerator: 3, denominator: 4 }, shortBars: [{ bar: 2, numerator: 2, denominator: 4 }] }, pickupBeats: 0 }],
  ];
  it.each(restored)('reopens a saved view in its meter: %s', (_name, view, structure) => {
    expect(restoredStructure(view)).toEqual(structure);
  });

  it('saves no view for an untouched roll in 4/4 without a pickup, and one once a pickup is set', () => {
    expect(savedPianoView({ piano: null, structure: { grid: DEFAULT_GRID, pickupBeats: 0 } })).toBeNull();
    expect(savedPianoView({ piano: null, structure: { grid: DEFAULT_GRID, pickupBeats: 2 } })).toMatchObject({ barOffsetBeats: 2, time: null });
  });
});


describe('engineInputs', () => {
  const harmony = { ...newHarmonyTrack([], 2, 'h1'), levelDb: 0, pan: -0.5 };
  const withSinger = { singers: [singer('s1', ANALYSED, { offsetSeconds: 3, levelDb: -6.0206, solo: true })] };
  const pickup = { structure: { grid: DEFAULT_GRID, pickupBeats: 1 } };
  const typed = sessionReducer(RENDERED, {
    type: 'edit',
    settings: { ...RENDERED.settings, quantization: { enabled: true, bpm: 120, phaseSeconds: 0.5, subdivision: 1, strength: 1 } },
  });
  const cases: [string, SongChange, Record<string, unknown>][] = [
    ['nothing imported', { lead: session() },
      { assetId: null, renderId: null, source: 'original', enabled: false, durationSeconds: 0, voices: [], grid: null, backing: null }],
    ['a stale render plays the last one, corrected', { lead: STALE },
      { assetId: 'asset-1', renderId: 'r1', source: 'corrected', enabled: true, durationSeconds: 4 }],
    ['no render yet plays the original', { lead: ANALYSED }, { renderId: null, source: 'original' }],
    ['a singer lengthens the song and plays beside the lead, not yet decoded', withSinger,
      { durationSeconds: 7, voices: [{ id: 's1', buffer: null, gain: expect.closeTo(0.5, 3), vocal: true, solo: true, peak: 0 }] }],
    ['a harmony voice plays first, with its own level and pan', { ...withSinger, mix: { ...INITIAL_MIX, harmonies: [harmony] }, harmonies: [{ status: 'ready', rvcStatus: null, peak: 0.7 }] },
      { voices: [{ id: 'h1', vocal: false, gain: 1, pan: -0.5, peak: 0.7 }, { id: 's1', vocal: true }] }],
    ['a typed tempo puts bar one a beat after its phase', { lead: typed, ...pickup },
      { grid: { bpm: 120, phaseSeconds: 1, grid: DEFAULT_GRID } }],
    ['a detected tempo moves with the backing offset', { beats: { bpm: 100, phase: 0.2 }, mix: { ...INITIAL_MIX, offset: 1 }, ...pickup },
      { grid: { bpm: 100, phaseSeconds: expect.closeTo(1.8, 6), grid: DEFAULT_GRID } }],
    ['a typed-path or preview dialog stops the transport', view({ dialogShown: true }), { enabled: false }],
    ['a session being saved stops the transport', { work: { kind: 'session', owner: 'page' } }, { enabled: false }],
    ['a dragged volume is heard over the stored one', preview({ volume: [{ noteId: 'n2', gainDb: -12 }] }),
      { noteGains: expect.objectContaining({ renderId: 'r1', desired: [{ noteId: 'n2', gainDb: -12 }], ids: ['n1', 'n2'] }) }],
    ['the loop goes as the lead holds it', { lead: sessionReducer(STALE, { type: 'review/loop', loop: { startSeconds: 1, endSeconds: 2 } }) },
      { loop: { startSeconds: 1, endSeconds: 2 } }],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    expect(engineInputs(song(change))).toMatchObject(expected);
  });

  it('mutes the lead in the sections chosen, on the song timeline', () => {
    const markers = [{ id: 'm1', label: 'Verse', seconds: 0 }, { id: 'm2', label: 'Chorus', seconds: 2 }];
    const lead = sessionReducer(STALE, { type: 'edit', settings: { ...STALE.settings, markers } });
    // The chorus runs to the end of the song; the last sung note keeps its room after it.
    const spans = engineInputs(song({ lead, mix: { ...INITIAL_MIX, leadOffSections: ['m2'] } })).leadOffSpans ?? [];
    expect(spans).toEqual([{ start: 2.25, end: 4 }]);
  });
});

describe('exportInputs', () => {
  const converted = { ...newHarmonyTrack([], 2, 'h1'), rvc: { model: 'm' } } as unknown as HarmonyTrack;
  const plain = newHarmonyTrack([], -2, 'h2');
  const cases: [string, SongChange, Record<string, unknown>][] = [
    ['a current render goes with the lead', { lead: RENDERED }, { lead: { renderId: 'r1' }, harmonies: [], singers: [] }],
    ['a stale render does not', {}, { lead: { renderId: null } }],
    ['every voice goes, one without audio too', {
      mix: { ...INITIAL_MIX, harmonies: [converted, plain] },
      harmonies: [{ status: 'ready', rvcStatus: 'rendering', samples: new Float32Array(4) }],
    }, {
      harmonies: [
        { id: 'h1', voice: { status: 'ready', conversion: 'rendering' } },
        { id: 'h2', voice: { status: 'waiting', samples: null, conversion: null } },
      ],
    }],
    ["a singer's render only while it is current", { singers: [singer('s1', STALE, { offsetSeconds: 1 }), singer('s2', RENDERED)] }, {
      singers: [
        { id: 's1', analysisReady: true, renderCurrent: false, renderId: null, offsetSeconds: 1, durationSeconds: 4, assetId: 'asset-1' },
        { id: 's2', renderCurrent: true, renderId: 'r1' },
      ],
    }],
    ['the backing goes as its bytes', { backing: { id: 'b1', bytes: new Uint8Array([1, 2]) } }, { mix: { backing: new Uint8Array([1, 2]), offset: 0 } }],
    ['no backing goes as none', {}, { mix: { backing: null } }],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    expect(exportInputs(song(change))).toMatchObject(expected);
  });
});

describe('sessionUi', () => {
  const grid = { meter: { numerator: 3, denominator: 4 }, shortBars: [{ bar: 2, numerator: 2, denominator: 4 }] };
  const state = JSON.stringify({ classId: 'c1', component: 'AQI=', controller: 'Aw==' });
  const chain = { ...emptyChain(), post: [{ id: 'slot-1', plugin: { id: 'p', name: 'EQ', vendor: 'v', path: '/p' }, bypass: false, mix: 1, outputDb: 0 }] } as unknown as PluginChain;
  const cases: [string, SongChange, number, Record<string, unknown>][] = [
    ['an untouched roll saves the default view', {}, 1, { piano: { time: null, ruler: 'time', meter: { numerator: 4, denominator: 4 }, barOffsetBeats: 0 } }],
    ['meter, short bars and pickup come from the song structure', { structure: { grid, pickupBeats: 2 } }, 1,
      { piano: { meter: grid.meter, shortBars: grid.shortBars, barOffsetBeats: 2 } }],
    ['the roll view is kept with the structure over it', { piano: { time: { start: 1, span: 2 }, pitch: null, original: false, corrected: true, ruler: 'beats', meter: { numerator: 4, denominator: 4 } }, structure: { grid, pickupBeats: 1 } }, 0,
      { piano: { time: { start: 1, span: 2 }, original: false, ruler: 'beats', meter: grid.meter, barOffsetBeats: 1 } }],
    ['a view outside the recording is saved as the default one', { piano: { time: { start: 30, span: 2 }, pitch: null, original: true, corrected: true } }, 0,
      { piano: { time: null } }],
    ['the playhead is kept inside the song', {}, 9, { review: { positionSeconds: 4, playing: false } }],
    ['a chain state the mix holds is saved', { mix: { ...INITIAL_MIX, chain: applySlotStates(chain, { 'slot-1': state }) } }, 0,
      { mix: { chain: { post: [{ id: 'slot-1', state }] } } }],
    ['singers are saved with their settings', { singers: [singer('s1', STALE, { name: 'Alto' })] }, 0,
      { vocals: [{ id: 's1', name: 'Alto', settings: STALE.settings }] }],
  ];
  it.each(cases)('%s', (_name, change, position, expected) => {
    expect(sessionUi(song(change), position)).toMatchObject(expected);
  });
});
