import { describe, expect, it } from 'vitest';
import type { PluginChain } from '../../domain/chain';
import { heardKey, once, type SidechainPair } from './exportChains';

const chain = (sidechain: boolean, extra: Partial<PluginChain> = {}): PluginChain => ({
  pre: [{ id: 's', plugin: { classId: 'COMP', name: 'ZamCompX2', vendor: 'Zam', category: 'dynamics' }, bypass: false, mix: 1, outputDb: 0, sidechain }],
  dry: { levelDb: 0, mute: false, slots: [] },
  lanes: [],
  post: [],
  ...extra,
});

describe('sidechain keys', () => {
  /** A pair whose keys note each time they are made. */
  const counted = () => {
    const made: string[] = [];
    const vocal = [new Float32Array([0.5])];
    const backing = [new Float32Array([0.25])];
    const pair: SidechainPair = {
      vocal: once(async () => (made.push('vocal'), vocal)),
      backing: once(async () => (made.push('backing'), backing)),
    };
    return { made, pair, vocal, backing };
  };

  it('makes no key for chains that hear none, and each key once for those that hear it', async () => {
    const { made, pair, vocal, backing } = counted();
    expect(await Promise.all([heardKey(chain(false), 'vocal', pair), heardKey(chain(false), 'singer:s1', pair), heardKey(chain(false), 'master', pair)])).toEqual([null, null, null]);
    expect(made).toEqual([]);
    // The vocal chain hears the instrumental; any other chain the vocal unless it names its source.
    expect(await heardKey(chain(true), 'singer:s1', pair)).toBe(vocal);
    expect(await heardKey(chain(true), 'harmonies', pair)).toBe(vocal);
    expect(await heardKey(chain(true), 'vocal', pair)).toBe(backing);
    expect(await heardKey(chain(true, { sidechainSource: 'instrumental' }), 'master', pair)).toBe(backing);
    expect(made).toEqual(['vocal', 'backing']);
  });
});
