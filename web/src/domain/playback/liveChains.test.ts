import { describe, expect, it } from 'vitest';
import { chain, slot } from '../../testing/chains';
import type { HarmonyTrack } from '../harmony/model';
import { INITIAL_MIX, type LiveMixSettings } from '../session/sessionUi';
import { liveChains, needsStream, type LiveChain } from './liveChains';

const A = chain({ pre: [slot('a')] });

const harmony = (id: string, name: string): HarmonyTrack => ({
  id, name, steps: 2, levelDb: -6, pan: 0, mute: false, solo: false, offSections: [],
});

describe('liveChains', () => {
  it('lists every chain key with its chain, switch and track name', () => {
    const mix: LiveMixSettings = {
      ...INITIAL_MIX,
      masterChain: A,
      harmonies: [harmony('h1', 'Alto'), harmony('h2', '')],
      vocalChains: { s1: A, s2: A },
      chainBypassed: { master: true, 'singer:s1': false },
    };
    const list = liveChains(mix, { s1: 'Mia' });
    expect(list.map(({ key, enabled, name }) => [key, enabled, name])).toEqual([
      ['vocal', true, ''],
      ['harmonies', true, ''],
      ['instrumental', true, ''],
      ['master', false, ''],
      ['harmony:h1', true, 'Alto'],
      ['harmony:h2', true, ''],
      ['singer:s1', true, 'Mia'],
      ['singer:s2', true, ''],
    ]);
    expect(list.find((entry) => entry.key === 'master')?.chain).toBe(A);
  });
});

describe('needsStream', () => {
  const cases: [string, LiveChain, 'original' | 'corrected', boolean][] = [
    ['a switched-on chain with a plug-in', { key: 'master', chain: A, enabled: true, name: '' }, 'original', true],
    ['a bypassed chain', { key: 'master', chain: A, enabled: false, name: '' }, 'corrected', false],
    ['an empty chain', { key: 'master', chain: chain(), enabled: true, name: '' }, 'corrected', false],
    ['no chain', { key: 'master', chain: undefined, enabled: true, name: '' }, 'corrected', false],
    ['the vocal chain while the original plays', { key: 'vocal', chain: A, enabled: true, name: '' }, 'original', false],
    ['the vocal chain while the corrected vocal plays', { key: 'vocal', chain: A, enabled: true, name: '' }, 'corrected', true],
  ];
  it.each(cases)('%s', (_name, entry, source, expected) => {
    expect(needsStream(entry, source)).toBe(expected);
  });
});
