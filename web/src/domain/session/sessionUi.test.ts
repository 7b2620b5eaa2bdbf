import { describe, expect, it } from 'vitest';
import type { PitchAnalysis } from '../audio';
import { chain, slot } from '../../testing/chains';
import { defaultSettings } from './state';
import {
  INITIAL_MIX,
  INVALID_SESSION_MESSAGE,
  isChordList,
  isMarkerList,
  liveMix,
  restoreLeadState,
  stableJson,
  storedMix,
  validateSessionUi,
  type LiveMixSettings,
} from './sessionUi';
import { DEFAULT_MIX_EFFECTS, isMixEffects } from './mixEffects';

const ANALYSIS: PitchAnalysis = {
  analysisId: 'analysis-1',
  assetId: 'asset-1',
  frames: Array.from({ length: 500 }, (_, k) => ({ timeSeconds: k * 0.02, frequencyHz: 220, confidence: 1 })),
  notes: [
    { id: 'n1', startSeconds: 1, endSeconds: 2, measuredMidi: 57, suggestedMidi: 57, confidence: 1 },
    { id: 'n2', startSeconds: 2, endSeconds: 3, measuredMidi: 57, suggestedMidi: 57, confidence: 1 },
  ],
  keyCandidates: [],
  warnings: [],
};
const audio = (assetId: string, durationSeconds: number) => ({
  assetId, fileName: `${assetId}.wav`, format: 'wav', durationSeconds, sampleRateHz: 44100, channels: 1, bitDepth: 16,
});
const RENDER = { renderId: 'render-1', assetId: 'asset-1', durationSeconds: 10, pitchFrames: [], timingMoves: [], correctedNotes: 0, peakGainDb: 0, warnings: [] };
const CHAIN = { pre: [], dry: { levelDb: 0, mute: false, slots: [] }, lanes: [], post: [] };
const SIDECHAIN_SLOT = { id: 's1', plugin: { classId: 'ABC', name: 'Comp', vendor: '', category: 'dynamics' }, bypass: false, mix: 1, outputDb: 0, sidechain: true };

type Tree = Record<string, any>;

const harmony = (id: string) => ({ id, name: '', steps: 2, levelDb: -6, pan: 0, mute: false, solo: false, offSections: [] });

function manifest(): Tree {
  return {
    version: 1,
    audio: audio('asset-1', 10),
    analysis: ANALYSIS,
    render: null,
    vocals: [],
    ui: {
      settings: defaultSettings(),
      history: { past: [], future: [], lastGroup: 'amount' },
      renderSettings: null,
      review: { source: 'original', playing: true, positionSeconds: 0, loop: null },
      piano: { time: null, pitch: null, original: true, corrected: true },
      mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backingName: null },
    },
  };
}

function singer(m: Tree, id = 'singer-a', offsetSeconds = 0, duration = 10): Tree {
  m.vocals.push({ id, audio: audio(`asset-${id}`, duration), analysis: null, render: null });
  m.ui.vocals = [...(m.ui.vocals ?? []), {
    id, name: 'Take', levelDb: 0, pan: 0, offsetSeconds, mute: false, solo: false,
    piano: { time: null, pitch: null, original: true, corrected: true },
    settings: defaultSettings(), history: { past: [], future: [], lastGroup: null }, renderSettings: null,
  }];
  return m;
}

const vibratoTwice = { ...defaultSettings(), noteVibrato: [
  { noteId: 'n1', reduction: 0.5, limitCents: null }, { noteId: 'n1', reduction: 0.5, limitCents: null },
] };

// Each case changes a valid manifest and says whether it opens.
const CASES: [string, (m: Tree) => void, boolean][] = [
  ['a plain session', () => {}, true],
  ['version 2', (m) => (m.version = 2), false],
  ['a lead longer than 600 s', (m) => (m.audio.durationSeconds = 601), false],
  ['a render of envelope version 3', (m) => { m.render = { ...RENDER, noteGainEnvelopeVersion: 3 }; m.ui.renderSettings = defaultSettings(); }, false],
  ['ui.vocals absent with no singers', (m) => delete m.ui.vocals, true],
  ['ui.vocals an empty list', (m) => (m.ui.vocals = []), true],
  ['ui.vocals longer than the manifest\'s', (m) => { singer(m); m.vocals = []; }, false],
  ['singers in another order', (m) => { singer(m, 'singer-a'); singer(m, 'singer-b'); m.vocals.reverse(); }, false],
  ['a singer id "lead"', (m) => { singer(m, 'lead'); }, false],
  ['a blank singer name', (m) => { singer(m); m.ui.vocals[0].name = '  '; }, false],
  ['a singer offset of 600.5', (m) => { singer(m); m.ui.vocals[0].offsetSeconds = 600.5; }, false],
  ['a singer with invalid settings', (m) => { singer(m); m.ui.vocals[0].settings.correctionAmount = 2; }, false],
  ['keyOverride absent', (m) => delete m.ui.settings.keyOverride, false],
  ['keyOverride null', (m) => (m.ui.settings.keyOverride = null), true],
  ['keyOverride with an unknown tonic', (m) => (m.ui.settings.keyOverride = { tonic: 'H', scale: 'major' }), false],
  ['a text where a number belongs', (m) => (m.ui.settings.correctionAmount = '0.5'), false],
  ['an override of an unknown note', (m) => (m.ui.settings.noteOverrides = [{ noteId: 'x', mode: 'unchanged' }]), false],
  ['an override of a split part', (m) => { m.ui.settings.noteSplits = [{ noteId: 'n1', atSeconds: 1.5 }]; m.ui.settings.noteOverrides = [{ noteId: 'n1:a', mode: 'target', midi: 60 }]; }, true],
  ['a split that cannot be applied', (m) => (m.ui.settings.noteSplits = [{ noteId: 'n1', atSeconds: 1.01 }]), false],
  ['renderSettings without a render, though valid', (m) => (m.ui.renderSettings = defaultSettings()), false],
  ['a render without renderSettings', (m) => (m.render = RENDER), false],
  ['noteLengths of exactly half', (m) => (m.ui.settings.noteLengths = [{ noteId: 'n1', durationSeconds: 0.5 }]), true],
  ['noteLengths of exactly twice', (m) => (m.ui.settings.noteLengths = [{ noteId: 'n1', durationSeconds: 2 }]), true],
  ['noteLengths of twice but past the recording', (m) => { m.audio.durationSeconds = 1.9; m.ui.settings.noteLengths = [{ noteId: 'n1', durationSeconds: 2 }]; }, false],
  ['two gain entries for one note', (m) => (m.ui.settings.noteGain = [{ noteId: 'n1', gainDb: 1 }, { noteId: 'n1', gainDb: 2 }]), false],
  ['a repeated vibrato entry in the settings', (m) => (m.ui.settings = vibratoTwice), false],
  ['a repeated vibrato entry in a snapshot', (m) => (m.ui.history.past = [vibratoTwice]), true],
  ['a history of 10,001 snapshots', (m) => (m.ui.history.past = Array.from({ length: 10_001 }, defaultSettings)), false],
  ['an invalid snapshot', (m) => (m.ui.history.future = [{ ...defaultSettings(), profile: 'bright' }]), false],
  ['a position past the lead while a later singer reaches it', (m) => { singer(m, 'singer-a', 5); m.ui.review.positionSeconds = 14; }, true],
  ['a position past the song', (m) => (m.ui.review.positionSeconds = 10.5), false],
  ['a view starting past the lead though a singer ends later', (m) => { singer(m, 'singer-a', 5); m.ui.piano.time = { start: 12, span: 1 }; }, false],
  ['a loop that ends before it starts', (m) => (m.ui.review.loop = { startSeconds: 2, endSeconds: 1 }), false],
  ['short bar of 6/4 under beatsPerBar 7', (m) => Object.assign(m.ui.piano, { beatsPerBar: 7, shortBars: [{ bar: 2, numerator: 6, denominator: 4 }] }), true],
  ['short bar of 7/4 under beatsPerBar 7', (m) => Object.assign(m.ui.piano, { beatsPerBar: 7, shortBars: [{ bar: 2, numerator: 7, denominator: 4 }] }), false],
  ['a meter of 4/3', (m) => (m.ui.piano.meter = { numerator: 4, denominator: 3 }), false],
  ['backingName absent', (m) => delete m.ui.mix.backingName, false],
  ['a vocal level of 2.5', (m) => (m.ui.mix.vocalLevel = 2.5), false],
  ['a compressor ratio of 9', (m) => (m.ui.mix.effects = { ...DEFAULT_MIX_EFFECTS, compressor: { ...DEFAULT_MIX_EFFECTS.compressor, ratio: 9 } }), false],
  ['a singer chain of an unknown singer', (m) => (m.ui.mix.vocalChains = { 'singer-x': CHAIN }), false],
  ['a singer chain of a known singer', (m) => { singer(m); m.ui.mix.vocalChains = { 'singer-a': CHAIN }; }, true],
  ['a chain with a null state', (m) => (m.ui.mix.chain = { ...CHAIN, pre: [{ ...SIDECHAIN_SLOT, state: null }] }), false],
  ['nine harmonies', (m) => (m.ui.mix.harmonies = Array.from({ length: 9 }, (_, i) => harmony(`h${i}`))), false],
  ['a harmony whose chain is not a chain', (m) => (m.ui.mix.harmonies = [{ ...harmony('h1'), chain: { pre: [] } }]), false],
  ['an older plug-in record with a state that is not an object', (m) => (m.ui.mix.vst3 = { bypass: false, state: '[1]' }), false],
  ['an older plug-in record', (m) => (m.ui.mix.vst3 = { bypass: true, state: '{"classId":"A","component":"","controller":""}' }), true],
];

describe('the stored session check', () => {
  it.each(CASES)('%s', (_name, change, opens) => {
    const m = manifest();
    change(m);
    if (opens) expect(() => validateSessionUi(m)).not.toThrow();
    else expect(() => validateSessionUi(m)).toThrow(INVALID_SESSION_MESSAGE);
  });

  it('normalises the review, the open edit group and the repaired snapshots', () => {
    const m = manifest();
    m.ui.review.source = 'corrected';
    m.ui.history.past = [vibratoTwice];
    const ui = validateSessionUi(m);
    expect(ui.review).toMatchObject({ source: 'original', playing: false });
    expect(ui.history.lastGroup).toBeNull();
    expect(ui.history.past[0]!.noteVibrato).toHaveLength(1);
    expect(ui.vocals).toBeUndefined();
  });

  it('keeps a corrected source while any singer has a render', () => {
    const m = singer(manifest());
    m.vocals[0].render = { ...RENDER, renderId: 'render-s', assetId: 'asset-singer-a' };
    m.ui.vocals[0].renderSettings = defaultSettings();
    m.ui.review.source = 'corrected';
    expect(validateSessionUi(m).review.source).toBe('corrected');
  });

  it('starts the harmony bus chain from the vocal chain, listening to the instrumental', () => {
    const m = manifest();
    m.ui.mix.chain = { ...CHAIN, pre: [SIDECHAIN_SLOT] };
    m.ui.mix.harmonies = [harmony('h1')];
    const ui = validateSessionUi(m);
    expect(ui.mix.harmonyChain).toEqual({ ...m.ui.mix.chain, sidechainSource: 'instrumental' });
    expect(ui.mix.harmonyChain).not.toBe(m.ui.mix.chain);
  });

  it('reopens a saved mix with its bus chains as saved: none stays none, the lead chain stays on the lead', () => {
    const lead = chain({ pre: [slot('s1', { sidechain: true })] });
    const cases: [string, Partial<LiveMixSettings>, unknown][] = [
      ['harmonies and no bus chain', { chain: lead, harmonies: [harmony('h1')] }, chain()],
      ['harmonies and a bus chain of their own', { chain: lead, harmonies: [harmony('h1')], harmonyChain: lead }, lead],
      ['no harmonies', { chain: lead }, undefined],
    ];
    for (const [name, mix, bus] of cases) {
      const m = manifest();
      m.ui.mix = JSON.parse(JSON.stringify(storedMix({ ...INITIAL_MIX, ...mix })));
      const reopened = liveMix(validateSessionUi(m).mix, null);
      expect(reopened.harmonyChain, name).toEqual(bus);
      expect(reopened.chain, name).toEqual(lead);
    }
  });

  it('restores the lead with its render only when it has one', () => {
    const m = manifest();
    m.render = RENDER;
    m.ui.renderSettings = defaultSettings();
    const ui = validateSessionUi(m);
    const state = restoreLeadState(m as never, ui, { import: true, analysis: true, tuning: true, playback: true, export: true });
    expect(state.source).toEqual({ kind: 'ready', audio: m.audio });
    expect(state.analysis).toEqual({ kind: 'ready', analysis: ANALYSIS });
    expect(state.render).toEqual({ kind: 'done', render: RENDER, settings: ui.renderSettings });
    expect(state.exportState.kind).toBe('idle');
  });
});

describe('song marks and effects', () => {
  it.each([
    ['valid', [{ id: 'm', label: 'Verse', seconds: 3 }], true],
    ['a blank label', [{ id: 'm', label: ' ', seconds: 3 }], false],
    ['past the song', [{ id: 'm', label: 'End', seconds: 10.5 }], false],
    ['a repeated id', [{ id: 'm', label: 'A', seconds: 1 }, { id: 'm', label: 'B', seconds: 2 }], false],
  ])('markers: %s', (_name, list, valid) => expect(isMarkerList(list, 10)).toBe(valid));

  it.each([
    ['in order', [{ start: -1, end: 2, root: 0, quality: 'maj' }, { start: 2, end: 69, root: 11, quality: 'dim', confidence: 1 }], true],
    ['overlapping', [{ start: 0, end: 2, root: 0, quality: 'maj' }, { start: 1.5, end: 3, root: 0, quality: 'maj' }], false],
    ['an unknown quality', [{ start: 0, end: 2, root: 0, quality: 'aug' }], false],
    ['ending more than 60 s after the song', [{ start: 0, end: 70.1, root: 0, quality: 'maj' }], false],
  ])('chords: %s', (_name, list, valid) => expect(isChordList(list, 10)).toBe(valid));

  it('accepts the effect defaults and refuses a missing section', () => {
    expect(isMixEffects(DEFAULT_MIX_EFFECTS)).toBe(true);
    expect(isMixEffects({ ...DEFAULT_MIX_EFFECTS, space: undefined })).toBe(false);
  });

  it('writes keys sorted at every level and keeps array order', () => {
    expect(stableJson({ b: [{ y: 1, x: 2 }], a: null })).toBe('{"a":null,"b":[{"x":2,"y":1}]}');
  });
});
