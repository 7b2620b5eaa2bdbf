import { describe, expect, it } from 'vitest';
import { chain, slot } from '../testing/chains';
import type { LiveChain } from '../domain/playback/inputs';
import { needsStream } from './liveChains';

const A = chain({ pre: [slot('a')] });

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
