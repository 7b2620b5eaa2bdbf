import { describe, expect, it } from 'vitest';
import type { PluginChain } from '../../domain/chain';
import { captureChains, heardKey, once, type ExportChains, type SidechainPair } from './exportChains';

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

describe('captureChains', () => {
  const STATE = JSON.stringify({ classId: 'COMP', component: 'c', controller: 'k' });
  // The snapshots answer only once all three are asked for, the second last of all and the third
  // not at all; the states are stored back in the keys' order.
  it('asks for every snapshot at once and keeps the chains in their order', async () => {
    const asked: string[] = [];
    const stored: string[] = [];
    const answers = new Map<string, (states: Record<string, string> | null) => void>();
    const chains: ExportChains = {
      chainOf: () => chain(false),
      bypassed: {},
      markers: [],
      snapshot: (key) => {
        asked.push(key);
        return new Promise((resolve, reject) => answers.set(key, key === 'singer:s1' ? () => reject(new Error('gone')) : resolve));
      },
      store: (key) => stored.push(key),
    };
    const capturing = captureChains(chains, true, ['master', 'vocal', 'singer:s1']);
    await Promise.resolve();
    expect(asked).toEqual(['master', 'vocal', 'singer:s1']);
    answers.get('master')!({ s: STATE });
    answers.get('singer:s1')!(null);
    answers.get('vocal')!({ s: STATE });
    const captured = await capturing;
    expect([...captured.keys()]).toEqual(['master', 'vocal', 'singer:s1']);
    expect(stored).toEqual(['master', 'vocal']);
    expect(captured.get('singer:s1')).toEqual(chain(false));
  });
});
