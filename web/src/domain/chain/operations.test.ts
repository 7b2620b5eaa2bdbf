import { describe, expect, it } from 'vitest';
import { STATE, chain, fullChain, lane, slot } from '../../testing/chains';
import {
  addLane,
  allSlots,
  applySlotStates,
  chainLatency,
  copyChain,
  emptyChain,
  hasActiveSlot,
  insertSlot,
  locateSlot,
  newChainId,
  pathAudible,
  removeLane,
  removeSlot,
  sameInsertTarget,
  setSectionLevel,
  sidechainSource,
  slotsOf,
  updateLane,
  updateSlot,
  type InsertTarget,
  type PluginChain,
} from '.';

const ids = (c: PluginChain) => ({
  pre: c.pre.map((s) => s.id),
  dry: c.dry.slots.map((s) => s.id),
  lanes: c.lanes.map((l) => [l.id, l.slots.map((s) => s.id)]),
  post: c.post.map((s) => s.id),
});

describe('editing', () => {
  const base = chain({ pre: [slot('a'), slot('b')], lanes: [lane('L1', { slots: [slot('c')] })] });
  const cases: [string, (c: PluginChain) => PluginChain, ReturnType<typeof ids>][] = [
    ['insert at -3 goes to the front', (c) => insertSlot(c, { sequence: { kind: 'pre' }, index: -3 }, slot('n')),
      { pre: ['n', 'a', 'b'], dry: [], lanes: [['L1', ['c']]], post: [] }],
    ['insert at 99 goes to the end', (c) => insertSlot(c, { sequence: { kind: 'pre' }, index: 99 }, slot('n')),
      { pre: ['a', 'b', 'n'], dry: [], lanes: [['L1', ['c']]], post: [] }],
    ['insert into a lane', (c) => insertSlot(c, { sequence: { kind: 'lane', laneId: 'L1' }, index: 0 }, slot('n')),
      { pre: ['a', 'b'], dry: [], lanes: [['L1', ['n', 'c']]], post: [] }],
    ['insert into the dry path', (c) => insertSlot(c, { sequence: { kind: 'dry' }, index: 0 }, slot('n')),
      { pre: ['a', 'b'], dry: ['n'], lanes: [['L1', ['c']]], post: [] }],
    ['remove a lane slot', (c) => removeSlot(c, 'c'), { pre: ['a', 'b'], dry: [], lanes: [['L1', []]], post: [] }],
    ['add a lane after the others', (c) => addLane(c, lane('L2')),
      { pre: ['a', 'b'], dry: [], lanes: [['L1', ['c']], ['L2', []]], post: [] }],
  ];
  it.each(cases)('%s', (_name, edit, expected) => {
    const before = JSON.stringify(base);
    expect(ids(edit(base))).toEqual(expected);
    expect(JSON.stringify(base)).toBe(before);
  });

  it('returns the chain itself for ids it lacks', () => {
    const c = fullChain();
    expect(insertSlot(c, { sequence: { kind: 'lane', laneId: 'gone' }, index: 0 }, slot('n'))).toBe(c);
    expect(updateSlot(c, 'gone', { bypass: true })).toBe(c);
    expect(removeSlot(c, 'gone')).toBe(c);
    expect(updateLane(c, 'gone', { mute: true })).toBe(c);
    expect(removeLane(c, 'gone')).toBe(c);
    expect(slotsOf(c, { kind: 'lane', laneId: 'gone' })).toEqual([]);
  });

  it('merges the chain back into one line when its only lane goes, dropping the lane’s slots', () => {
    const merged = removeLane(fullChain(), 'L1');
    expect(ids(merged)).toEqual({ pre: ['A', 'B', 'D'], dry: [], lanes: [], post: [] });
    expect(merged.dry).toMatchObject({ levelDb: -3, mute: false });
  });

  it('keeps the dry and post slots while other lanes remain', () => {
    const c = addLane(fullChain(), lane('L2', { slots: [slot('E')] }));
    expect(ids(removeLane(c, 'L1'))).toEqual({ pre: ['A'], dry: ['B'], lanes: [['L2', ['E']]], post: ['D'] });
  });

  it('updates a slot in place of its list and shares the untouched parts', () => {
    const c = fullChain();
    const next = updateSlot(c, 'C', { bypass: true, outputDb: -6 });
    expect(next.lanes[0]!.slots[0]).toMatchObject({ id: 'C', bypass: true, outputDb: -6, mix: 1 });
    expect(next.pre).toBe(c.pre);
    expect(c.lanes[0]!.slots[0]!.bypass).toBe(false);
  });

  it('finds a slot by its first place in signal order', () => {
    const c = fullChain();
    expect(allSlots(c).map((s) => s.id)).toEqual(['A', 'B', 'C', 'D']);
    expect(locateSlot(c, 'C')).toMatchObject({ sequence: { kind: 'lane', laneId: 'L1' }, index: 0 });
    expect(locateSlot(c, 'D')).toMatchObject({ sequence: { kind: 'post' }, index: 0 });
    expect(locateSlot(c, 'gone')).toBeNull();
  });

  it('sets and removes a marker’s own level, the newest last', () => {
    const sections = { on: true, target: 'send' as const, levels: [{ markerId: 'm1', db: -3 }, { markerId: 'm2', db: 1 }] };
    expect(setSectionLevel(sections, 'm1', -9).levels).toEqual([{ markerId: 'm2', db: 1 }, { markerId: 'm1', db: -9 }]);
    expect(setSectionLevel(sections, 'm2', null).levels).toEqual([{ markerId: 'm1', db: -3 }]);
    expect(sections.levels).toHaveLength(2);
  });

  it('makes ids from a prefix and base-36 digits', () => {
    expect(newChainId('s')).toMatch(/^s[0-9a-z]{1,12}$/);
    expect(newChainId('l')).not.toBe(newChainId('l'));
  });
});

describe('audibility and latency', () => {
  const two = (extra: Partial<PluginChain> = {}) =>
    chain({ lanes: [lane('L1', { solo: true }), lane('L2')], ...extra });
  const cases: [string, PluginChain, (string | null)[], boolean[]][] = [
    ['nothing soloed or muted', fullChain(), [null, 'L1'], [true, true]],
    ['a soloed lane silences the dry path and the others', two(), [null, 'L1', 'L2'], [false, true, false]],
    ['a muted dry path', chain({ dry: { levelDb: 0, mute: true, slots: [] } }), [null], [false]],
    ['a muted lane, even soloed', chain({ lanes: [lane('L1', { mute: true, solo: true })] }), ['L1', null], [false, false]],
    ['a lane that is not there', fullChain(), ['gone'], [false]],
  ];
  it.each(cases)('%s', (_name, c, paths, heard) => {
    expect(paths.map((path) => pathAudible(c, path))).toEqual(heard);
  });

  it('adds pre, the slowest parallel path and post; unknown slots count 0', () => {
    const c = chain({
      pre: [slot('a')],
      dry: { levelDb: 0, mute: false, slots: [slot('d')] },
      lanes: [lane('L1', { slots: [slot('x'), slot('y')] }), lane('L2', { slots: [slot('z')] })],
      post: [slot('p')],
    });
    expect(chainLatency(c, { a: 10, d: 30, x: 20, y: 5, z: 100, p: 1 })).toBe(111);
    expect(chainLatency(c, { a: 10, d: 30, x: 20, y: 15 })).toBe(45);
    expect(chainLatency(emptyChain(), {})).toBe(0);
  });
});

describe('insert targets', () => {
  const t = (sequence: InsertTarget['sequence'], index: number): InsertTarget => ({ sequence, index });
  const cases: [InsertTarget, InsertTarget, boolean][] = [
    [t({ kind: 'pre' }, 1), t({ kind: 'pre' }, 1), true],
    [t({ kind: 'pre' }, 1), t({ kind: 'pre' }, 0), false],
    [t({ kind: 'pre' }, 0), t({ kind: 'post' }, 0), false],
    [t({ kind: 'lane', laneId: 'a' }, 0), t({ kind: 'lane', laneId: 'a' }, 0), true],
    [t({ kind: 'lane', laneId: 'a' }, 0), t({ kind: 'lane', laneId: 'b' }, 0), false],
  ];
  it.each(cases)('%j and %j: %s', (a, b, same) => {
    expect(sameInsertTarget(a, b)).toBe(same);
  });
});

describe('sidechain, copies and states', () => {
  const keyed = chain({ pre: [slot('a', { sidechain: true })], sidechainSource: 'vocal' });
  const cases: [string, PluginChain | undefined, string, string | null][] = [
    ['the lead is keyed by the instrumental whatever is stored', keyed, 'vocal', 'instrumental'],
    ['the instrumental by the lead', { ...keyed, sidechainSource: 'instrumental' }, 'instrumental', 'vocal'],
    ['a harmony track by its chosen source', { ...keyed, sidechainSource: 'instrumental' }, 'harmony:h1', 'instrumental'],
    ['absent source reads as the vocal', chain({ pre: [slot('a', { sidechain: true })] }), 'master', 'vocal'],
    ['no sidechain slot', fullChain(), 'master', null],
    ['no chain', undefined, 'vocal', null],
  ];
  it.each(cases)('%s', (_name, c, key, source) => {
    expect(sidechainSource(c, key)).toBe(source);
  });

  it('copies deeply and keys a sidechained copy by the instrumental', () => {
    const original = chain({ pre: [slot('a', { sidechain: true })] });
    const copy = copyChain(original)!;
    expect(copy).toEqual({ ...original, sidechainSource: 'instrumental' });
    expect(copy.pre[0]).not.toBe(original.pre[0]);
    expect(copyChain(fullChain())).toEqual(fullChain());
    expect(copyChain(undefined)).toBeUndefined();
  });

  it('takes only captured texts that are plug-in states', () => {
    const c = fullChain();
    const next = applySlotStates(c, { A: STATE, C: STATE, D: 'not json', gone: STATE });
    expect(allSlots(next).map((s) => s.state)).toEqual([STATE, undefined, STATE, undefined]);
    expect(c.pre[0]!.state).toBeUndefined();
  });

  it('has an active slot while any slot is not bypassed', () => {
    expect(hasActiveSlot(fullChain())).toBe(true);
    expect(hasActiveSlot(chain({ pre: [slot('a', { bypass: true })] }))).toBe(false);
    expect(hasActiveSlot(emptyChain())).toBe(false);
    expect(hasActiveSlot(undefined)).toBe(false);
  });
});
