import { describe, expect, it } from 'vitest';
import { chain, slot } from '../../testing/chains';
import type { HarmonyTrack } from '../harmony/model';
import { mixChain, mixChainKeys, setMixChain } from './mixChains';
import { INITIAL_MIX, withHarmonyBusChain, type LiveMixSettings } from './sessionUi';

const harmony = (id: string, extra: Partial<HarmonyTrack> = {}): HarmonyTrack => ({
  id,
  name: '',
  steps: 2,
  levelDb: -6,
  pan: 0,
  mute: false,
  solo: false,
  offSections: [],
  ...extra,
});

const A = chain({ pre: [slot('a')] });
const B = chain({ pre: [slot('b')] });

describe('mix chains by key', () => {
  const mix: LiveMixSettings = { ...INITIAL_MIX, harmonies: [harmony('h1'), harmony('h2', { chain: A })], vocalChains: { s1: B } };

  it('reads and writes every kind of key, leaving the others alone', () => {
    for (const [key, field] of [['vocal', 'chain'], ['instrumental', 'instrumentalChain'], ['master', 'masterChain'], ['harmonies', 'harmonyChain']] as const) {
      const next = setMixChain(mix, key, A);
      expect(next[field]).toBe(A);
      expect(mixChain(next, key)).toBe(A);
      expect(setMixChain(next, key, undefined)).not.toHaveProperty(field);
    }
    expect(mixChain(mix, 'harmony:h2')).toBe(A);
    expect(mixChain(setMixChain(mix, 'harmony:h1', B), 'harmony:h1')).toBe(B);
    expect(setMixChain(mix, 'harmony:h2', undefined).harmonies?.[1]).not.toHaveProperty('chain');
    expect(mixChain(mix, 'singer:s1')).toBe(B);
    expect(mixChain(mix, 'singer:toString')).toBeUndefined();
    expect(setMixChain(mix, 'singer:s2', A).vocalChains).toEqual({ s1: B, s2: A });
    expect(setMixChain(mix, 'singer:s1', undefined)).not.toHaveProperty('vocalChains');
  });

  it('lists the fixed keys, then harmony tracks in order, then singer chains', () => {
    expect(mixChainKeys(mix)).toEqual(['vocal', 'harmonies', 'instrumental', 'master', 'harmony:h1', 'harmony:h2', 'singer:s1']);
  });

  it('starts the harmony bus from a copy of the lead chain only when it has none', () => {
    const lead = { ...INITIAL_MIX, chain: A };
    expect(withHarmonyBusChain(lead)).toBe(lead);
    const added = withHarmonyBusChain({ ...lead, harmonies: [harmony('h1')] });
    expect(added.harmonyChain).toEqual(A);
    expect(added.harmonyChain).not.toBe(A);
    const own = { ...lead, harmonies: [harmony('h1')], harmonyChain: B };
    expect(withHarmonyBusChain(own)).toBe(own);
  });
});
