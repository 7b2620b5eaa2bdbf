import { describe, expect, it } from 'vitest';
import { chain, lane, slot } from '../../testing/chains';
import {
  browsePlugins,
  bypassTip,
  freeLaneName,
  lanesText,
  latencyText,
  presetLane,
  shownTrack,
  sidechainName,
  type ChainTrack,
  type PluginDescriptor,
} from '.';

const plugin = (name: string, category: PluginDescriptor['category'], vendor = 'Zam'): PluginDescriptor => ({
  classId: name,
  name,
  vendor,
  category,
});

const CATALOGUE = [
  plugin('ZamVerb', 'space'),
  plugin('ZamCompX2', 'dynamics'),
  plugin('ZamEQ2', 'tone'),
  plugin('Room Reverb', 'space', 'Other'),
  plugin('ZamComp', 'dynamics'),
  plugin('ZamPhono', 'utility'),
];

describe('browsePlugins', () => {
  const names = (filter: Parameters<typeof browsePlugins>[1], query: string) =>
    browsePlugins(CATALOGUE, filter, query).map((group) => [group.label, group.plugins.map((entry) => entry.name)]);

  it.each([
    ['everything, grouped in browser order', 'all', '', [['Tone', ['ZamEQ2']], ['Dynamics', ['ZamCompX2', 'ZamComp']], ['Space', ['ZamVerb', 'Room Reverb']], ['Utility', ['ZamPhono']]]],
    ['every word, in any order, over name, vendor and category', 'all', '  dynamics   ZAM x2 ', [['Dynamics', ['ZamCompX2']]]],
    ['a word of the vendor', 'all', 'other', [['Space', ['Room Reverb']]]],
    ['the filter first', 'space', 'zam', [['Space', ['ZamVerb']]]],
    ['nothing when one word misses', 'all', 'zamverb tone', []],
  ] as const)('%s', (_name, filter, query, expected) => {
    expect(names(filter, query)).toEqual(expected);
  });
});

describe('lane presets', () => {
  it('numbers a taken name and takes the first plug-in of the category whose name fits', () => {
    const first = presetLane(chain(), 'reverb', CATALOGUE);
    expect(first).toMatchObject({ name: 'Reverb', color: 'violet', sendDb: -10, returnDb: -6, mute: false, solo: false });
    expect(first.slots.map((entry) => entry.plugin.name)).toEqual(['ZamVerb']);
    const withTwo = chain({ lanes: [lane('a', { name: 'Reverb' }), lane('b', { name: 'Reverb 2' })] });
    expect(freeLaneName(withTwo, 'Reverb')).toBe('Reverb 3');
    expect(freeLaneName(withTwo, 'Delay')).toBe('Delay');
  });

  it('starts empty when no plug-in fits', () => {
    const parallel = presetLane(chain(), 'parallel', [plugin('ZamComp', 'dynamics')]);
    expect(parallel.slots).toEqual([]);
    expect(presetLane(chain(), 'parallel', [plugin('Big Compressor', 'dynamics')]).slots).toHaveLength(1);
    expect(presetLane(chain(), 'delay', [plugin('Echo Verb', 'tone')]).slots).toEqual([]);
  });
});

describe('toolbar and inspector texts', () => {
  it('counts heard lanes and converts the compensated latency at the reported rate', () => {
    const lanes = chain({ lanes: [lane('a', { slots: [slot('x')] }), lane('b', { mute: true })], pre: [slot('p')] });
    expect(lanesText(chain())).toBe('none');
    expect(lanesText(lanes)).toBe('1/2 on');
    expect(lanesText(chain({ lanes: [lane('a', { solo: true }), lane('b')] }))).toBe('1/2 on');
    expect(latencyText(lanes, null, 0)).toBe('—');
    expect(latencyText(lanes, null, 2)).toBe('loading…');
    const report = { latency: 0, slots: { p: 480, x: 96 }, sidechain: {} };
    expect(latencyText(lanes, { ...report, sampleRate: 44100 }, 2)).toBe('13.1 ms');
    expect(latencyText(chain({ pre: [slot('p')] }), { ...report, sampleRate: 44100 }, 1)).toBe('10.9 ms');
    expect(latencyText(chain({ pre: [slot('p')] }), report, 1)).toBe('10.0 ms');
  });

  it.each([
    ['vocal', 'Vocal', 'Compare the vocal with and without its chain', 'instrumental'],
    ['instrumental', 'Instrumental', 'Compare the instrumental with and without its chain', 'vocal'],
    ['master', 'Master', 'Compare the master with and without its chain', 'vocal'],
    ['harmonies', 'Harmonies', 'Compare the harmonies with and without the bus chain', 'lead vocal'],
    ['harmony:h1', 'Third above', 'Compare Third above with and without its chain', 'lead vocal'],
    ['singer:s1', 'Ann', 'Compare the ann with and without its chain', 'lead vocal'],
  ])('%s', (key, label, tip, keyName) => {
    expect(bypassTip(key, label)).toBe(tip);
    expect(sidechainName(key, chain())).toBe(keyName);
  });

  it('names the instrumental when a chosen source is the instrumental', () => {
    expect(sidechainName('harmony:h1', chain({ sidechainSource: 'instrumental' }))).toBe('instrumental');
  });
});

describe('shownTrack', () => {
  const track = (id: string) => ({ id }) as ChainTrack;
  const tracks = ['vocal', 'harmonies', 'instrumental', 'master', 'singer:a', 'harmony:h'].map(track);
  it.each([
    ['singer:a', 'singer:a'],
    ['singer:gone', 'vocal'],
    ['harmony:gone', 'harmonies'],
    ['master', 'master'],
  ])('%s shows %s', (key, shown) => {
    expect(shownTrack(tracks, key)?.id).toBe(shown);
  });
});
