import { describe, expect, it } from 'vitest';
import { tuningSettings } from '../../testing/records';
import { newHarmonyTrack, newImportedHarmonyTrack } from './model';
import { chordListText, nextRequest, scopeKey, settingsText, trackKeys, type HarmonyInput, type TrackKeys } from './voiceKeys';

const SETTINGS = tuningSettings();
const input: HarmonyInput = {
  analysisId: 'a1',
  renderId: 'r1',
  settings: SETTINGS,
  key: { tonic: 'D', scale: 'minor' },
  sampleRate: 48000,
  chords: [{ start: 0, end: 1.23456, root: 2, quality: 'min', confidence: 1 }],
  chordNotes: [],
  holdNotes: ['n3', 'n4'],
};
const lead = { assetId: 'asset-1', sampleRate: 48000, length: 96000 };
const native = newHarmonyTrack([], 2, 'h1');
const file = newImportedHarmonyTrack([], 'h2', { fileId: 'f1', fileName: 'a.wav' });

describe('voice keys', () => {
  it('builds a native key from what the back end renders from', () => {
    expect(trackKeys(input, lead, native).voiceKey).toBe(
      `a1|${settingsText(SETTINGS)}|native|D minor|2|scale||n3,n4`,
    );
    expect(trackKeys(input, lead, { ...native, followChords: true }).voiceKey).toContain('|2|0.000:1.235:2:min|');
    const withRvc = { ...native, rvc: { modelKey: 'rvc1-0123456789abcdef', modelName: 'V' } };
    expect(trackKeys({ ...input, key: null }, lead, withRvc).voiceKey).toContain('|float-rvc|-|');
    expect(trackKeys({ ...input, chordNotes: ['n1', 'n2'] }, lead, native).voiceKey).toContain(
      '|scale|0.000:1.235:2:min|n1,n2|n3,n4',
    );
    expect(trackKeys(null, lead, native)).toEqual({ voiceKey: null, moveKey: null });
  });

  it('leaves markers, chords and note marks out of the settings text, once per settings object', () => {
    const marked = { ...SETTINGS, markers: [{ id: 'm', label: 'M', seconds: 1 }], harmonyHoldNotes: ['n1'] };
    expect(settingsText(marked)).toBe(settingsText(SETTINGS));
    expect(settingsText(marked)).toBe(settingsText(marked));
  });

  it('keys an imported voice by the lead file, and moves it only with chord notes and chords', () => {
    expect(trackKeys(input, lead, file)).toEqual({ voiceKey: 'file|asset-1|48000|96000|f1', moveKey: null });
    const moving = trackKeys({ ...input, chordNotes: ['n1'] }, lead, file);
    expect(moving.moveKey).toBe(
      `file|asset-1|48000|96000|f1|a1|[null,[],[],[]]|${chordListText(input.chords)}|n1`,
    );
    expect(trackKeys({ ...input, chordNotes: ['n1'], chords: [] }, lead, file).moveKey).toBeNull();
    expect(trackKeys(input, null, file)).toEqual({ voiceKey: null, moveKey: null });
  });

  it('scopes voices by the lead file and the analysis', () => {
    expect(scopeKey(input, lead)).toBe('asset-1|a1|48000|96000');
    expect(scopeKey(input, null)).toBe('|a1|48000|');
    expect(scopeKey(null, null)).toBe('|||');
  });
});

describe('nextRequest', () => {
  const keys = new Map<string, TrackKeys>([
    ['h1', { voiceKey: 'v1', moveKey: null }],
    ['h2', { voiceKey: 'v2', moveKey: 'm2' }],
  ]);
  const tracks = [native, file];
  it.each<[string, [string, boolean][], string[], boolean, ReturnType<typeof nextRequest>]>([
    ['the file first', [], [], true, { kind: 'voice', trackId: 'h2', key: 'v2' }],
    ['then the native voice', [['v2', true]], [], true, { kind: 'voice', trackId: 'h1', key: 'v1' }],
    ['then the move', [['v1', true], ['v2', true]], [], true, { kind: 'move', trackId: 'h2', key: 'm2' }],
    ['no move of a failed file', [['v1', true], ['v2', false]], [], true, null],
    ['no move without the lead', [['v1', true], ['v2', true]], [], false, null],
    ['nothing when all are done', [['v1', true], ['v2', true]], ['m2'], true, null],
  ])('chooses %s', (_name, voices, moves, canMove, expected) => {
    expect(nextRequest({ tracks, keys, voiceResults: new Map(voices), moveResults: new Set(moves), canMove })).toEqual(expected);
  });
});
