import { describe, expect, it } from 'vitest';
import { tuningSettings } from '../../testing/records';
import type { SongMarker } from '../audio';
import {
  HARMONY_PRESETS,
  audibleParts,
  gateToRanges,
  harmonyLabel,
  harmonyName,
  mixAudibility,
  newHarmonyTrack,
  newImportedHarmonyTrack,
  panMono,
  sectionAt,
  songKey,
  soundPhrases,
  sungRanges,
  toggleHarmonyNotes,
  trackGain,
  validHarmonyTracks,
  type HarmonyTrack,
} from './model';

const native = (id: string, patch: Partial<HarmonyTrack> = {}): HarmonyTrack => ({
  id,
  name: 'Third above',
  steps: 2,
  levelDb: -6,
  pan: -0.35,
  mute: false,
  solo: false,
  offSections: [],
  ...patch,
});
const imported = (id: string, fileId: string, patch: Partial<HarmonyTrack> = {}): HarmonyTrack =>
  native(id, { steps: 0, source: { fileId, fileName: 'take.wav' }, followChords: false, ...patch });

const BASE = tuningSettings();

const markers: SongMarker[] = [
  { id: 'verse', label: 'Verse', seconds: 2 },
  { id: 'chorus', label: 'Chorus', seconds: 5 },
];

describe('harmony labels and names', () => {
  it.each([
    [2, 'Third above'],
    [-4, 'Fifth below'],
    [-7, 'Octave below'],
    [6, '+6 steps'],
    [-9, '-9 steps'],
  ])('labels %i steps as %s', (steps, label) => {
    expect(harmonyLabel(steps)).toBe(label);
  });

  it('lists the presets in the order of every interval choice', () => {
    expect(HARMONY_PRESETS.map((preset) => preset.steps)).toEqual([2, -2, 4, -3, 3, -4, 5, -5, 7, -7]);
  });

  it.each([
    ['lead.take.wav', 'lead.take'],
    ['.wav', 'Imported harmony'],
    ['noext', 'noext'],
    [`${'x'.repeat(90)}.wav`, 'x'.repeat(80)],
  ])('names an imported file %s as %s', (fileName, name) => {
    const track = newImportedHarmonyTrack([], 'h1', { fileId: 'f1', fileName });
    expect(track).toMatchObject({ name, steps: 0, followChords: false, source: { fileId: 'f1', fileName } });
    expect(validHarmonyTracks([track])).toBe(true);
  });

  it('shows the name, else the file name, else the interval', () => {
    expect(harmonyName(native('a', { name: 'Mine' }))).toBe('Mine');
    expect(harmonyName(imported('a', 'f', { name: '' }))).toBe('take.wav');
    expect(harmonyName(native('a', { name: '', steps: 4 }))).toBe('Fifth above');
  });
});

describe('new voices', () => {
  it('alternates the pan of successive voices, native and imported alike', () => {
    const tracks: HarmonyTrack[] = [];
    tracks.push(newHarmonyTrack(tracks, 2, 'h1'));
    tracks.push(newImportedHarmonyTrack(tracks, 'h2', { fileId: 'f1', fileName: 'a.wav' }));
    tracks.push(newHarmonyTrack(tracks, -2, 'h3', true));
    expect(tracks.map((track) => track.pan)).toEqual([-0.35, 0.35, -0.35]);
    expect(tracks[2]).toEqual({
      id: 'h3',
      name: 'Third below',
      steps: -2,
      levelDb: -6,
      pan: -0.35,
      mute: false,
      solo: false,
      offSections: [],
      followChords: true,
    });
    expect(validHarmonyTracks(tracks)).toBe(true);
  });
});

describe('validHarmonyTracks', () => {
  const nine = Array.from({ length: 9 }, (_, index) => native(`h${index}`));
  const cases: [string, unknown][] = [
    ['not a list', { length: 0 }],
    ['nine voices', nine],
    ['a duplicate id', [native('a'), native('a')]],
    ['a duplicate file id', [imported('a', 'f'), imported('b', 'f')]],
    ['steps 15', [native('a', { steps: 15 })]],
    ['steps 0 without a source', [native('a', { steps: 0 })]],
    ['a fractional step', [native('a', { steps: 1.5 })]],
    ['an imported voice with steps', [imported('a', 'f', { steps: 2 })]],
    ['a source with a third key', [imported('a', 'f', { source: { fileId: 'f', fileName: 'x', extra: 1 } as never })]],
    ['a source missing its name', [imported('a', 'f', { source: { fileId: 'f' } as never })]],
    ['an rvc on an imported voice', [imported('a', 'f', { rvc: { modelKey: 'rvc1-0123456789abcdef', modelName: 'V' } })]],
    ['an rvc with a bad key', [native('a', { rvc: { modelKey: 'rvc1-XYZ', modelName: 'V' } })]],
    ['an rvc with a third key', [native('a', { rvc: { modelKey: 'rvc1-0123456789abcdef', modelName: 'V', x: 1 } as never })]],
    ['a level of -61', [native('a', { levelDb: -61 })]],
    ['a level of 12.5', [native('a', { levelDb: 12.5 })]],
    ['a non-finite pan', [native('a', { pan: Number.NaN })]],
    ['a pan beyond 1', [native('a', { pan: 1.01 })]],
    ['an off-section id of 201 characters', [native('a', { offSections: ['x'.repeat(201)] })]],
    ['an empty off-section id', [native('a', { offSections: [''] })]],
    ['a name of 81 characters', [native('a', { name: 'n'.repeat(81) })]],
    ['an id with a blank', [native('a b')]],
    ['a text followChords', [native('a', { followChords: 'yes' as never })]],
    ['a chain that is not an object', [native('a', { chain: 3 })]],
  ];
  it.each(cases)('rejects %s', (_name, value) => {
    expect(validHarmonyTracks(value)).toBe(false);
  });

  it('accepts the edges of every range', () => {
    const tracks = [
      native('a', { steps: 14, levelDb: 12, pan: 1, rvc: { modelKey: 'rvc1-0123456789abcdef', modelName: 'V' } }),
      native('b', { steps: -14, levelDb: -60, pan: -1, name: '', offSections: ['song-start', 'x'.repeat(200)] }),
      imported('c', 'f_1-A'),
    ];
    expect(validHarmonyTracks(tracks)).toBe(true);
    expect(validHarmonyTracks([])).toBe(true);
  });

  it('checks a voice chain with the given chain test', () => {
    const track = native('a', { chain: { pre: [] } });
    expect(validHarmonyTracks([track])).toBe(true);
    expect(validHarmonyTracks([track], () => false)).toBe(false);
  });
});

describe('toggleHarmonyNotes', () => {
  it('moves a note between the chord and hold lists and leaves an emptied list absent', () => {
    const chord = toggleHarmonyNotes(BASE, 'harmonyChordNotes', ['n1', 'n2'], true);
    expect(chord.harmonyChordNotes).toEqual(['n1', 'n2']);
    expect('harmonyHoldNotes' in chord).toBe(false);
    const held = toggleHarmonyNotes(chord, 'harmonyHoldNotes', ['n2'], true);
    expect(held.harmonyChordNotes).toEqual(['n1']);
    expect(held.harmonyHoldNotes).toEqual(['n2']);
    const cleared = toggleHarmonyNotes(held, 'harmonyChordNotes', ['n1'], false);
    expect('harmonyChordNotes' in cleared).toBe(false);
    expect(cleared.harmonyHoldNotes).toEqual(['n2']);
    // Turning a note off in one list leaves the other list alone.
    expect(toggleHarmonyNotes(held, 'harmonyChordNotes', ['n2'], false).harmonyHoldNotes).toEqual(['n2']);
    expect(BASE).not.toHaveProperty('harmonyChordNotes');
  });
});

describe('gain, key and audibility', () => {
  it.each([
    [-60, 0],
    [-80, 0],
    [0, 1],
    [-6, 10 ** (-6 / 20)],
    [12, 10 ** (12 / 20)],
  ])('turns %f dB into gain %f', (levelDb, gain) => {
    expect(trackGain({ levelDb })).toBeCloseTo(gain, 12);
  });

  it('takes the override, else the first candidate, else none', () => {
    const candidate = { key: { tonic: 'A' as const, scale: 'minor' as const }, confidence: 0.8 };
    expect(songKey({ tonic: 'C', scale: 'major' }, [candidate])).toEqual({ tonic: 'C', scale: 'major' });
    expect(songKey(null, [candidate])).toEqual(candidate.key);
    expect(songKey(null, [])).toBeNull();
  });

  it('hears only the soloed voice and the bus it plays on', () => {
    const voices = [
      { id: 'a', mute: false, solo: true },
      { id: 'b', mute: false, solo: false },
    ];
    expect(mixAudibility({}, true, voices)).toEqual({
      lead: false,
      backing: false,
      voices: { a: true, b: false },
      vocalBus: true,
    });
  });

  it('keeps the bus for an unmuted voice under a muted lead, and ignores a solo on an absent backing', () => {
    const voices = [{ id: 'a', mute: false, solo: false }];
    expect(mixAudibility({ vocalMuted: true }, false, voices)).toEqual({
      lead: false,
      backing: false,
      voices: { a: true },
      vocalBus: true,
    });
    expect(mixAudibility({ backingSolo: true }, false, voices).voices.a).toBe(true);
    expect(mixAudibility({ vocalMuted: true }, false, [{ id: 'a', mute: true, solo: false }]).vocalBus).toBe(false);
  });
});

describe('sections', () => {
  it.each([
    [0, 'song-start'],
    [1.84, 'song-start'],
    [1.9, 'verse'],
    [4.9, 'chorus'],
    [100, 'chorus'],
  ])('at %f s is in %s', (time, id) => {
    expect(sectionAt(markers, time)).toBe(id);
  });

  it('takes the later of two markers at one time', () => {
    const twin = [...markers, { id: 'bridge', label: 'Bridge', seconds: 5 }];
    expect(sectionAt(twin, 5)).toBe('bridge');
  });

  it.each<[string, string[], { start: number; end: number }[] | null]>([
    ['none off', [], null],
    ['the verse off', ['verse'], [{ start: 0, end: 2 }, { start: 5, end: 10 }]],
    ['the start off', ['song-start'], [{ start: 2, end: 10 }]],
    ['everything off', ['song-start', 'verse', 'chorus'], []],
    ['an unknown section off', ['gone'], null],
  ])('sings where it is not off: %s', (_name, off, ranges) => {
    expect(sungRanges(markers, off, 10)).toEqual(ranges);
  });

  it('ignores markers after the end and raises early ones to 0', () => {
    const odd = [{ id: 'pre', label: 'Pre', seconds: -1 }, { id: 'late', label: 'Late', seconds: 20 }];
    expect(sungRanges(odd, ['song-start'], 10)).toBeNull();
    expect(sungRanges(odd, ['pre'], 10)).toEqual([]);
  });
});

function tone(rate: number, spans: [number, number][], length: number): Float32Array {
  const samples = new Float32Array(Math.round(length * rate));
  for (const [start, end] of spans) {
    for (let k = Math.round(start * rate); k < Math.round(end * rate); k += 1) samples[k] = 0.5 * Math.sin(k / 3);
  }
  return samples;
}

describe('soundPhrases', () => {
  const rate = 1000;
  it('finds nothing in silence', () => {
    expect(soundPhrases(new Float32Array(rate), rate)).toEqual([]);
  });

  it.each([
    [0.05, 1],
    [0.1, 2],
  ])('joins two notes %f s apart into %i phrase(s)', (gap, count) => {
    const samples = tone(rate, [[0.2, 0.5], [0.5 + gap, 0.8 + gap]], 1.5);
    const phrases = soundPhrases(samples, rate);
    expect(phrases).toHaveLength(count);
    expect(phrases[0]!.start).toBeCloseTo(0.2, 6);
    expect(phrases[phrases.length - 1]!.end).toBeCloseTo(0.8 + gap, 6);
  });

  it('closes a phrase still sounding at the end', () => {
    expect(soundPhrases(tone(rate, [[0.5, 1]], 1), rate)).toEqual([{ start: 0.5, end: 1 }]);
  });
});

describe('audibleParts', () => {
  it('keeps everything without off sections', () => {
    expect(audibleParts([{ start: 1, end: 2 }], markers, [], 10)).toBeNull();
  });

  it('gives a phrase starting just before a marker to the section of its start', () => {
    // Starts 0.1 s before the verse marker: the tolerance puts it in the verse.
    expect(audibleParts([{ start: 1.9, end: 3 }], markers, ['verse'], 10)).toEqual([]);
    const [kept] = audibleParts([{ start: 1.9, end: 3 }], markers, ['song-start'], 10)!;
    expect(kept!.start).toBeCloseTo(1.87, 9);
    expect(kept!.end).toBeCloseTo(3.03, 9);
  });

  it('cuts a phrase at a later marker and keeps only the part in a sung section', () => {
    const parts = audibleParts([{ start: 4, end: 6 }], markers, ['chorus'], 10)!;
    expect(parts).toHaveLength(1);
    expect(parts[0]!.start).toBeCloseTo(3.97, 9);
    expect(parts[0]!.end).toBe(5);
  });

  it('merges neighbouring phrases whose margins touch', () => {
    const parts = audibleParts([{ start: 6, end: 7 }, { start: 7.05, end: 8 }], markers, ['verse'], 10)!;
    expect(parts).toHaveLength(1);
    expect(parts[0]!.start).toBeCloseTo(5.97, 9);
    expect(parts[0]!.end).toBeCloseTo(8.03, 9);
  });
});

describe('gateToRanges', () => {
  it('keeps a range of one sample at full gain and silences the rest', () => {
    const ones = new Float32Array(10).fill(1);
    const [out] = gateToRanges([ones], 10, [{ start: 0.4, end: 0.5 }]);
    expect(Array.from(out!)).toEqual([0, 0, 0, 0, 1, 0, 0, 0, 0, 0]);
  });

  it('fades in and out over the fade length and lets the larger gain win where ranges overlap', () => {
    const rate = 1000;
    const ones = new Float32Array(1000).fill(1);
    const [out] = gateToRanges([ones], rate, [{ start: 0.1, end: 0.3 }, { start: 0.2, end: 0.5 }], 0.015);
    expect(out![99]).toBe(0);
    expect(out![100]).toBeCloseTo(0.5 - 0.5 * Math.cos(Math.PI * 0.5 / 15), 6);
    expect(out![115]).toBe(1);
    // Inside the overlap the first range's fade-out is covered by the second range.
    expect(out![299]).toBe(1);
    expect(out![499]).toBeLessThan(0.01);
    expect(out![500]).toBe(0);
  });

  it('gates every channel with one curve', () => {
    // Even without a fade the edge samples take the shortest ramp, half way.
    const channels = [new Float32Array(6).fill(1), new Float32Array(6).fill(-2)];
    const gated = gateToRanges(channels, 6, [{ start: 0, end: 0.5 }], 0);
    expect(gated.map((channel) => Array.from(channel, (value) => value + 0))).toEqual([
      [0.5, 1, 0.5, 0, 0, 0],
      [-1, -2, -1, 0, 0, 0],
    ]);
  });
});

describe('panMono', () => {
  it.each([
    [0, Math.SQRT1_2, Math.SQRT1_2],
    [-1, 1, 0],
    [1, 0, 1],
    [-3, 1, 0],
  ])('pans %f to %f left and %f right', (pan, left, right) => {
    const [l, r] = panMono([1], pan);
    expect(l[0]).toBeCloseTo(left, 6);
    expect(r[0]).toBeCloseTo(right, 6);
  });
});
