import { describe, expect, it } from 'vitest';
import { harmonyChainKey, harmonyOfKey, sidechainChoosable, singerChainKey, singerOfKey } from '.';

describe('chain keys', () => {
  const cases: [string, string | null, string | null, boolean][] = [
    ['vocal', null, null, false],
    ['instrumental', null, null, false],
    ['harmonies', null, null, true],
    ['master', null, null, true],
    [singerChainKey('s1'), 's1', null, true],
    [harmonyChainKey('h:1'), null, 'h:1', true],
    ['singers:x', null, null, false],
  ];
  it.each(cases)('%s: singer %s, harmony %s, source chosen %s', (key, singer, harmony, choosable) => {
    expect([singerOfKey(key), harmonyOfKey(key), sidechainChoosable(key)]).toEqual([singer, harmony, choosable]);
  });
});
