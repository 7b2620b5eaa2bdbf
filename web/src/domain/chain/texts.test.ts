import { describe, expect, it } from 'vitest';
import { chain, fullChain, lane, slot } from '../../testing/chains';
import {
  LANE_NAME_MAX,
  clampLaneName,
  formatDb,
  insertLabel,
  sequenceLabel,
  slotSummary,
  validateChain,
  type InsertTarget,
  type PluginChain,
} from '.';

describe('formatDb', () => {
  const cases: [number, string][] = [
    [3, '+3 dB'],
    [-4.46, '−4.5 dB'],
    [-0.04, '0 dB'],
    [0.05, '+0.1 dB'],
    [-0.05, '0 dB'],
    [-6, '−6 dB'],
    [0.96, '+1 dB'],
    [12.25, '+12.3 dB'],
    [-Infinity, '−∞ dB'],
    [Number.NaN, '−∞ dB'],
  ];
  it.each(cases)('%s reads %s', (db, text) => {
    expect(formatDb(db)).toBe(text);
  });
});

describe('labels', () => {
  const eq = { ...slot('e'), plugin: { ...slot('e').plugin, name: 'EQ' } };
  const main = chain({ pre: [eq] });
  const target = (sequence: InsertTarget['sequence'], index: number): InsertTarget => ({ sequence, index });
  const cases: [string, PluginChain, InsertTarget, string][] = [
    ['before the first', main, target({ kind: 'pre' }, 0), 'Main chain · before EQ'],
    ['after a plug-in', main, target({ kind: 'pre' }, 1), 'Main chain · after EQ'],
    ['an empty list', chain(), target({ kind: 'pre' }, 0), 'Main chain · first plugin'],
    ['pre of a split chain', fullChain(), target({ kind: 'pre' }, 1), 'Before the split · after Plug A'],
    ['the dry path', fullChain(), target({ kind: 'dry' }, 0), 'Dry signal · before Plug B'],
    ['a lane', fullChain(), target({ kind: 'lane', laneId: 'L1' }, 1), 'Lane L1 · after Plug C'],
    ['a lane that is gone', fullChain(), target({ kind: 'lane', laneId: 'x' }, 0), 'Parallel lane · first plugin'],
    ['post', fullChain(), target({ kind: 'post' }, 0), 'After the merge · before Plug D'],
  ];
  it.each(cases)('%s', (_name, c, t, text) => {
    expect(insertLabel(c, t)).toBe(text);
  });

  it('names pre by whether the chain is split', () => {
    expect(sequenceLabel(chain(), { kind: 'pre' })).toBe('Main chain');
    expect(sequenceLabel(chain({ lanes: [lane('x')] }), { kind: 'pre' })).toBe('Before the split');
  });
});

describe('slotSummary', () => {
  const cases: [string, Parameters<typeof slot>[1], string][] = [
    ['defaults', {}, 'Maker'],
    ['no vendor, wet and level', { plugin: { classId: 'c', name: 'n', vendor: '', category: 'tone' }, mix: 0.455, outputDb: -3 }, 'VST3 · 46% wet · −3 dB'],
    ['fully wet, louder', { outputDb: 1.25 }, 'Maker · +1.3 dB'],
  ];
  it.each(cases)('%s', (_name, extra, text) => {
    expect(slotSummary(slot('a', extra))).toBe(text);
  });
});

describe('lane names', () => {
  it('cuts a typed name to what a stored chain keeps, never inside a character', () => {
    const long = '🎤'.repeat(LANE_NAME_MAX + 5);
    const cut = clampLaneName(long);
    expect(Array.from(cut)).toHaveLength(LANE_NAME_MAX);
    expect(validateChain(chain({ lanes: [lane('a', { name: cut })] }))).toBe(true);
    expect(clampLaneName('Reverb')).toBe('Reverb');
  });
});
