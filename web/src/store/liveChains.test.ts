import { describe, expect, it } from 'vitest';
import { chain, slot } from '../testing/chains';
import type { HarmonyTrack } from '../domain/harmony/model';
import { INITIAL_MIX, type LiveMixSettings } from '../domain/session/sessionUi';
import { liveChains } from './liveChains';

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
