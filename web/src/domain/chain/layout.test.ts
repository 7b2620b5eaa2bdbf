import { describe, expect, it } from 'vitest';
import { chain, fullChain, lane } from '../../testing/chains';
import { curvedWire, layoutChain, straightWire, type ChainGeometry } from '.';

const wire = (geometry: ChainGeometry, key: string) => geometry.wires.find((w) => w.key === key);
const inserts = (geometry: ChainGeometry) =>
  geometry.inserts.map((p) => [p.x, p.y, p.target.sequence.kind, p.target.index]);

describe('wire paths', () => {
  it('draws a straight wire as a move and a horizontal line', () => {
    expect(straightWire(164, 102, 208)).toBe('M 164 102 H 208');
  });

  it('rounds a downward turn with corners of at most 14', () => {
    expect(curvedWire({ x: 470, y: 102 }, { x: 526, y: 254 }, 498)).toBe(
      'M 470 102 H 484 Q 498 102 498 116 V 240 Q 498 254 512 254 H 526',
    );
  });

  it('narrows the corners to half the drop and turns upward', () => {
    expect(curvedWire({ x: 0, y: 20 }, { x: 100, y: 10 }, 50)).toBe('M 0 20 H 45 Q 50 20 50 15 V 15 Q 50 10 55 10 H 100');
  });

  it('is straight between points on one row', () => {
    expect(curvedWire({ x: 470, y: 102 }, { x: 526, y: 102 }, 498)).toBe('M 470 102 H 526');
  });
});

describe('layoutChain', () => {
  it('lays out an empty chain as source, one insert point and output, the add-lane box below', () => {
    const g = layoutChain(chain());
    expect(g).toMatchObject({
      width: 832,
      height: 248,
      rowY: 102,
      source: { x: 24, y: 52, w: 140, h: 100 },
      output: { x: 208, y: 52, w: 140, h: 100 },
      split: null,
      merge: null,
      cards: [],
      pills: [],
      addLane: { x: 208, y: 176, w: 600, h: 48 },
      lanes: [{ laneId: null, y: 102, labelBox: null, ghost: null }],
    });
    expect(inserts(g)).toEqual([[186, 102, 'pre', 0]]);
    expect(g.wires).toEqual([{ key: 'pre-output', path: 'M 164 102 H 208', laneId: null, dashed: false }]);
  });

  it('places pre, split, the dry row and a lane, merge and post', () => {
    const g = layoutChain(fullChain());
    expect([g.width, g.height]).toEqual([1516, 400]);
    expect([g.split, g.merge]).toEqual([{ x: 453, y: 102 }, { x: 1063, y: 102 }]);
    expect(g.output).toEqual({ x: 1352, y: 52, w: 140, h: 100 });
    expect(g.addLane).toEqual({ x: 526, y: 328, w: 600, h: 48 });
    expect(g.cards.map((c) => [c.slotId, c.x, c.y, c.sequence.kind, c.index, c.laneId])).toEqual([
      ['A', 208, 52, 'pre', 0, null],
      ['C', 666, 204, 'lane', 0, 'L1'],
      ['B', 666, 52, 'dry', 0, null],
      ['D', 1124, 52, 'post', 0, null],
    ]);
    expect(inserts(g)).toEqual([
      [186, 102, 'pre', 0],
      [414, 102, 'pre', 1],
      [644, 254, 'lane', 0],
      [872, 254, 'lane', 1],
      [644, 102, 'dry', 0],
      [872, 102, 'dry', 1],
      [1102, 102, 'post', 0],
      [1330, 102, 'post', 1],
    ]);
    expect(g.pills).toEqual([
      { x: 530, y: 241, w: 88, h: 26, laneId: 'L1', role: 'send' },
      { x: 898, y: 241, w: 88, h: 26, laneId: 'L1', role: 'return' },
      { x: 898, y: 89, w: 88, h: 26, laneId: null, role: 'return' },
    ]);
    expect(g.lanes).toEqual([
      { laneId: 'L1', y: 254, labelBox: { x: 526, y: 176, w: 324, h: 22 }, ghost: null },
      { laneId: null, y: 102, labelBox: { x: 526, y: 24, w: 324, h: 22 }, ghost: null },
    ]);
    const paths: [string, string][] = [
      ['pre-0', 'M 164 102 H 208'],
      ['pre-split', 'M 392 102 H 436'],
      ['lane-L1-in', 'M 470 102 H 484 Q 498 102 498 116 V 240 Q 498 254 512 254 H 526'],
      ['lane-L1-send', 'M 526 254 H 622'],
      ['lane-L1-tail', 'M 850 254 H 894'],
      ['lane-L1-out', 'M 990 254 H 1004 Q 1018 254 1018 240 V 116 Q 1018 102 1032 102 H 1046'],
      ['dry-in', 'M 470 102 H 526'],
      ['dry-out', 'M 990 102 H 1046'],
      ['post-output', 'M 1308 102 H 1352'],
    ];
    expect(paths.map(([key]) => [key, wire(g, key)?.path])).toEqual(paths);
    expect(g.wires.every((w) => !w.dashed)).toBe(true);
  });

  it('gives an empty lane a ghost card with dashed wires, the dry row a plain insert point', () => {
    const g = layoutChain(chain({ lanes: [lane('L1')] }));
    expect(g.lanes[0]).toMatchObject({ laneId: 'L1', ghost: { x: 438, y: 204, w: 184, h: 100 } });
    expect(inserts(g)).toEqual([[186, 102, 'pre', 0], [416, 254, 'lane', 0], [416, 102, 'dry', 0], [874, 102, 'post', 0]]);
    expect(['lane-L1-ghost', 'lane-L1-tail', 'lane-L1-out', 'dry-tail'].map((key) => [wire(g, key)?.path, wire(g, key)?.dashed]))
      .toEqual([['M 394 254 H 438', true], ['M 622 254 H 666', true], [wire(g, 'lane-L1-out')!.path, true], ['M 394 102 H 666', false]]);
  });

  it('widens the rows to the longest and stacks the lanes a pitch apart', () => {
    const long = fullChain();
    const g = layoutChain({ ...long, lanes: [...long.lanes, lane('L2', { slots: [...long.pre, ...long.post].map((s, i) => ({ ...s, id: `x${i}` })) })] });
    expect(g.lanes.map((l) => [l.laneId, l.y])).toEqual([['L2', 406], ['L1', 254], [null, 102]]);
    expect(g.pills.find((p) => p.role === 'return')!.x).toBe(898 + 228);
    expect(g.addLane).toEqual({ x: 526, y: 480, w: 692, h: 48 });
  });
});
