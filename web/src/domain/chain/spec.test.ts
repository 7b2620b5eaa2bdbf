import { describe, expect, it } from 'vitest';
import type { SongMarker } from '../audio';
import { STATE, chain, fullChain, lane, slot } from '../../testing/chains';
import { chainChangeKey, dbToGain, laneSectionSpec, toChainSpec, updateSlot, type ChainSections } from '.';

describe('dbToGain', () => {
  const cases: [number, number][] = [
    [-120, 0],
    [-60, 0],
    [-59.9, 10 ** (-59.9 / 20)],
    [-6, 0.501187],
    [0, 1],
    [24, 15.848932],
  ];
  it.each(cases)('%s dB', (db, gain) => {
    expect(dbToGain(db)).toBeCloseTo(gain, 6);
  });
});

describe('toChainSpec', () => {
  it('writes every object with its keys in request order', () => {
    const c = chain({
      pre: [slot('a', { outputDb: -60, state: STATE, mix: 0.5 })],
      lanes: [lane('L1', { sendDb: 0, returnDb: 0, slots: [slot('b', { sidechain: true, bypass: true })] })],
    });
    expect(JSON.stringify(toChainSpec(c))).toBe(
      '{"pre":[{"id":"a","classId":"class-a","bypass":false,"mix":0.5,"gain":0,"state":' + JSON.stringify(STATE) +
        ',"sidechain":false}],"dry":{"gain":1,"slots":[]},"lanes":[{"id":"L1","send":1,"gain":1,"slots":' +
        '[{"id":"b","classId":"class-b","bypass":true,"mix":1,"gain":1,"state":null,"sidechain":true}]}],"post":[]}',
    );
  });

  it('silences the paths a solo leaves out but keeps their sends', () => {
    const c = chain({
      dry: { levelDb: -3, mute: false, slots: [] },
      lanes: [lane('L1', { solo: true, sendDb: 0, returnDb: 0 }), lane('L2', { sendDb: -6, returnDb: 0 })],
    });
    const spec = toChainSpec(c);
    expect(spec.dry.gain).toBe(0);
    expect(spec.lanes.map((l) => [l.send, l.gain])).toEqual([[1, 1], [dbToGain(-6), 0]]);
  });

  it('keeps a muted lane’s send', () => {
    const spec = toChainSpec(chain({ lanes: [lane('L1', { mute: true, sendDb: 0 })] }));
    expect(spec.lanes[0]).toMatchObject({ send: 1, gain: 0 });
  });

  it('sends the states the filter picks only', () => {
    const c = chain({ pre: [slot('a', { state: STATE }), slot('b', { state: STATE }), slot('c')] });
    const spec = toChainSpec(c, (s) => s.id !== 'a');
    expect(spec.pre.map((s) => s.state)).toEqual([null, STATE, null]);
  });
});

describe('lane sections', () => {
  const markers: SongMarker[] = [
    { id: 'm2', label: 'Chorus', seconds: 20 },
    { id: 'm1', label: 'Verse', seconds: 10 },
    { id: 'bad', label: 'Broken', seconds: Number.NaN },
  ];
  const withSections = (extra: Partial<Parameters<typeof lane>[1]> = {}, target: 'send' | 'return' = 'send') =>
    lane('L1', { sendDb: -6, returnDb: 0, sections: { on: true, target, levels: [{ markerId: 'm2', db: 0 }] }, ...extra });
  const spec = (l: ReturnType<typeof lane>, context: ChainSections | undefined) =>
    laneSectionSpec(chain({ lanes: [l] }), l, context);

  it('gives one point per finite marker in time order, relative to the origin', () => {
    expect(spec(withSections(), { markers, originSeconds: 5 })).toEqual({
      target: 'send',
      points: [[5, dbToGain(-6)], [15, 1]],
    });
  });

  it('holds return points at 0 while the lane is not heard, but not send points', () => {
    expect(spec(withSections({ mute: true }, 'return'), { markers })?.points).toEqual([[10, 0], [20, 0]]);
    expect(spec(withSections({ mute: true }, 'send'), { markers })?.points).toEqual([[10, dbToGain(-6)], [20, 1]]);
  });

  const none: [string, ReturnType<typeof lane>, ChainSections | undefined][] = [
    ['no context', withSections(), undefined],
    ['no sections', lane('L1'), { markers }],
    ['sections off', withSections({ sections: { on: false, target: 'send', levels: [{ markerId: 'm2', db: 0 }] } }), { markers }],
    ['no levels', withSections({ sections: { on: true, target: 'send', levels: [] } }), { markers }],
    ['levels only for markers that are gone', withSections({ sections: { on: true, target: 'send', levels: [{ markerId: 'x', db: 0 }] } }), { markers }],
  ];
  it.each(none)('gives none with %s', (_name, l, context) => {
    expect(spec(l, context)).toBeUndefined();
  });

  it('leaves "sections" out of the request when there are none', () => {
    expect(Object.keys(toChainSpec(chain({ lanes: [lane('L1')] }), undefined, { markers }).lanes[0]!)).toEqual([
      'id', 'send', 'gain', 'slots',
    ]);
  });

  it('takes the first 512 markers by time', () => {
    const many = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, label: '', seconds: 600 - i }));
    const l = lane('L1', { sections: { on: true, target: 'send', levels: [{ markerId: 'm599', db: 0 }, { markerId: 'm0', db: 0 }] } });
    const points = spec(l, { markers: many })!.points;
    expect(points).toHaveLength(512);
    expect(points[0]).toEqual([1, 1]);
    expect(points[511]![0]).toBe(512);
  });

  it('gives none when only markers past the first 512 have levels', () => {
    const many = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, label: '', seconds: i }));
    const l = lane('L1', { sections: { on: true, target: 'send', levels: [{ markerId: 'm599', db: 0 }] } });
    expect(spec(l, { markers: many })).toBeUndefined();
  });
});

describe('chainChangeKey', () => {
  const markers: SongMarker[] = [{ id: 'm1', label: 'Verse', seconds: 10 }];
  const sectioned = chain({
    pre: [slot('a')],
    lanes: [lane('L1', { sections: { on: true, target: 'send', levels: [{ markerId: 'm1', db: -3 }] } })],
  });
  const key = chainChangeKey(sectioned, { markers });
  const cases: [string, string, boolean][] = [
    ['a plug-in state', chainChangeKey(updateSlot(sectioned, 'a', { state: STATE }), { markers }), true],
    ['a bypass', chainChangeKey(updateSlot(sectioned, 'a', { bypass: true }), { markers }), false],
    ['a marker move', chainChangeKey(sectioned, { markers: [{ ...markers[0]!, seconds: 11 }] }), false],
    ['the origin', chainChangeKey(sectioned, { markers, originSeconds: 2 }), false],
    ['a lane mute', chainChangeKey({ ...sectioned, lanes: [{ ...sectioned.lanes[0]!, mute: true }] }, { markers }), false],
  ];
  it.each(cases)('after a change of %s the key is kept: %s', (_name, changed, kept) => {
    expect(changed === key).toBe(kept);
  });

  it('carries no state', () => {
    expect(chainChangeKey(updateSlot(fullChain(), 'A', { state: STATE }))).not.toContain('AAAA');
  });
});
