// Chains for tests: slots and lanes with every required field; a test names only what it is about.
import { emptyChain, type PluginChain, type PluginLane, type PluginSlot } from '../domain/chain';

export const STATE = JSON.stringify({ classId: 'C1', component: 'AAAA', controller: 'BBBB' });

export function slot(id: string, extra: Partial<PluginSlot> = {}): PluginSlot {
  return {
    id,
    plugin: { classId: `class-${id}`, name: `Plug ${id}`, vendor: 'Maker', category: 'tone' },
    bypass: false,
    mix: 1,
    outputDb: 0,
    ...extra,
  };
}

export function lane(id: string, extra: Partial<PluginLane> = {}): PluginLane {
  return { id, name: `Lane ${id}`, color: 'violet', sendDb: -10, returnDb: -6, mute: false, solo: false, slots: [], ...extra };
}

export function chain(extra: Partial<PluginChain> = {}): PluginChain {
  return { ...emptyChain(), ...extra };
}

/** {pre [A], dry [B], one lane [C], post [D]}: one slot on every path. */
export function fullChain(): PluginChain {
  return chain({
    pre: [slot('A')],
    dry: { levelDb: -3, mute: false, slots: [slot('B')] },
    lanes: [lane('L1', { slots: [slot('C')] })],
    post: [slot('D')],
  });
}
