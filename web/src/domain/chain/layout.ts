// The chain canvas's geometry in canvas units: where each card, insert point, wire, level pill and
// lane label sits. Left to right: source, pre, split, the dry row and the lanes below it, merge,
// post, output.
import type { ChainSequence, InsertTarget, PluginChain, PluginSlot } from './records';

interface ChainLayoutConstants {
  pad: number;
  cardW: number;
  cardH: number;
  terminalW: number;
  /** Space between cards; insert points sit in its middle. */
  gap: number;
  /** Diameter of the split and merge nodes. */
  node: number;
  /** Horizontal run of a curved wire between a node and a row. */
  curve: number;
  /** Width reserved for a level pill. */
  pill: number;
  /** Height reserved above a row for its label. */
  label: number;
  rowGap: number;
  addLaneH: number;
  addLaneMinW: number;
}

export const CHAIN_LAYOUT: ChainLayoutConstants = {
  pad: 24,
  cardW: 184,
  cardH: 100,
  terminalW: 140,
  gap: 44,
  node: 34,
  curve: 56,
  pill: 96,
  label: 28,
  rowGap: 24,
  addLaneH: 48,
  addLaneMinW: 600,
};

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Point {
  x: number;
  y: number;
}

/** A lane id, or null for the main row and the dry path. */
export type LaneRef = string | null;

interface CardBox extends Box {
  slotId: string;
  sequence: ChainSequence;
  index: number;
  laneId: LaneRef;
}

interface InsertPoint extends Point {
  target: InsertTarget;
  laneId: LaneRef;
}

/**
 * A wire as an SVG path. Its key starts with "pre-" or "post-" outside the split, else with "dry-"
 * or "lane-" and names the path it belongs to.
 */
export interface Wire {
  key: string;
  path: string;
  laneId: LaneRef;
  dashed: boolean;
}

interface Pill extends Box {
  laneId: LaneRef;
  role: 'send' | 'return';
}

interface LaneEntry {
  laneId: LaneRef;
  y: number;
  /** Null for the single row of a chain without lanes, which has no label. */
  labelBox: Box | null;
  /** The card an empty lane shows in place of its first plug-in. */
  ghost: Box | null;
}

export interface ChainGeometry {
  width: number;
  height: number;
  rowY: number;
  source: Box;
  output: Box;
  split: Point | null;
  merge: Point | null;
  cards: CardBox[];
  inserts: InsertPoint[];
  wires: Wire[];
  pills: Pill[];
  lanes: LaneEntry[];
  addLane: Box;
}

export function straightWire(x1: number, y: number, x2: number): string {
  return `M ${x1} ${y} H ${x2}`;
}

/** A wire from a to b that turns at xm with rounded corners; straight when they share a row. */
export function curvedWire(a: Point, b: Point, xm: number): string {
  if (a.y === b.y) return straightWire(a.x, a.y, b.x);
  const s = b.y > a.y ? 1 : -1;
  const r = Math.min(14, Math.abs(b.y - a.y) / 2, Math.abs(xm - a.x), Math.abs(b.x - xm));
  return (
    `M ${a.x} ${a.y} H ${xm - r} Q ${xm} ${a.y} ${xm} ${a.y + s * r} ` +
    `V ${b.y - s * r} Q ${xm} ${b.y} ${xm + r} ${b.y} H ${b.x}`
  );
}

export function layoutChain(chain: PluginChain, k: ChainLayoutConstants = CHAIN_LAYOUT): ChainGeometry {
  const pitch = k.label + k.cardH + k.rowGap;
  const rowY = k.pad + k.label + k.cardH / 2;
  const cards: CardBox[] = [];
  const inserts: InsertPoint[] = [];
  const wires: Wire[] = [];
  const pills: Pill[] = [];
  const lanes: LaneEntry[] = [];

  /** Lays out a row's cards from x with an insert point and a wire before each; returns its end. */
  const placeRow = (
    slots: readonly PluginSlot[],
    startX: number,
    y: number,
    sequence: ChainSequence,
    laneId: LaneRef,
    prefix: string,
  ): number => {
    let x = startX;
    slots.forEach((slot, index) => {
      inserts.push({ x: x + k.gap / 2, y, target: { sequence, index }, laneId });
      wires.push({ key: `${prefix}-${index}`, path: straightWire(x, y, x + k.gap), laneId, dashed: false });
      cards.push({ x: x + k.gap, y: y - k.cardH / 2, w: k.cardW, h: k.cardH, slotId: slot.id, sequence, index, laneId });
      x += k.gap + k.cardW;
    });
    return x;
  };

  const source: Box = { x: k.pad, y: rowY - k.cardH / 2, w: k.terminalW, h: k.cardH };
  const sourceRight = source.x + source.w;
  const preEnd = placeRow(chain.pre, sourceRight, rowY, { kind: 'pre' }, null, 'pre');
  inserts.push({ x: preEnd + k.gap / 2, y: rowY, target: { sequence: { kind: 'pre' }, index: chain.pre.length }, laneId: null });

  if (chain.lanes.length === 0) {
    wires.push({ key: 'pre-output', path: straightWire(preEnd, rowY, preEnd + k.gap), laneId: null, dashed: false });
    const output: Box = { x: preEnd + k.gap, y: source.y, w: k.terminalW, h: k.cardH };
    const addLane: Box = {
      x: sourceRight + k.gap,
      y: rowY + k.cardH / 2 + k.rowGap,
      w: Math.max(k.addLaneMinW, output.x - sourceRight - 2 * k.gap),
      h: k.addLaneH,
    };
    lanes.push({ laneId: null, y: rowY, labelBox: null, ghost: null });
    return finish({ rowY, source, output, split: null, merge: null, cards, inserts, wires, pills, lanes, addLane }, k);
  }

  wires.push({ key: 'pre-split', path: straightWire(preEnd, rowY, preEnd + k.gap), laneId: null, dashed: false });
  const split: Point = { x: preEnd + k.gap + k.node / 2, y: rowY };
  const splitRight = split.x + k.node / 2;
  const rowStart = splitRight + k.curve;
  const slotStart = rowStart + k.pill;
  const longest = Math.max(1, chain.dry.slots.length, ...chain.lanes.map((lane) => lane.slots.length));
  const rowsEnd = slotStart + longest * (k.cardW + k.gap);
  const returnX = rowsEnd + k.gap;
  const merge: Point = { x: returnX + k.pill + k.curve + k.node / 2, y: rowY };
  const mergeLeft = merge.x - k.node / 2;

  const rows = [
    ...chain.lanes.map((lane, index) => ({ laneId: lane.id as LaneRef, slots: lane.slots, y: rowY + (index + 1) * pitch })),
  ].reverse();
  rows.push({ laneId: null, slots: chain.dry.slots, y: rowY });

  for (const row of rows) {
    const isLane = row.laneId !== null;
    const prefix = isLane ? `lane-${row.laneId}` : 'dry';
    const sequence: ChainSequence = isLane ? { kind: 'lane', laneId: row.laneId! } : { kind: 'dry' };
    const wire = (name: string, path: string, dashed = false) =>
      wires.push({ key: `${prefix}-${name}`, path, laneId: row.laneId, dashed });

    wire('in', curvedWire({ x: splitRight, y: rowY }, { x: rowStart, y: row.y }, splitRight + k.curve / 2));
    if (isLane) pills.push({ x: rowStart + 4, y: row.y - 13, w: k.pill - 8, h: 26, laneId: row.laneId, role: 'send' });
    wire('send', straightWire(rowStart, row.y, slotStart));

    const ghostRow = isLane && row.slots.length === 0;
    let end = placeRow(row.slots, slotStart, row.y, sequence, row.laneId, prefix);
    let ghost: Box | null = null;
    if (ghostRow) {
      inserts.push({ x: slotStart + k.gap / 2, y: row.y, target: { sequence, index: 0 }, laneId: row.laneId });
      wire('ghost', straightWire(slotStart, row.y, slotStart + k.gap), true);
      ghost = { x: slotStart + k.gap, y: row.y - k.cardH / 2, w: k.cardW, h: k.cardH };
      end = ghost.x + ghost.w;
    } else {
      inserts.push({ x: end + k.gap / 2, y: row.y, target: { sequence, index: row.slots.length }, laneId: row.laneId });
    }
    wire('tail', straightWire(end, row.y, returnX), ghostRow);
    pills.push({ x: returnX + 4, y: row.y - 13, w: k.pill - 8, h: 26, laneId: row.laneId, role: 'return' });
    wire(
      'out',
      curvedWire({ x: returnX + k.pill, y: row.y }, { x: mergeLeft, y: rowY }, mergeLeft - k.curve / 2),
      ghostRow,
    );
    lanes.push({
      laneId: row.laneId,
      y: row.y,
      labelBox: { x: rowStart, y: row.y - k.cardH / 2 - k.label, w: rowsEnd - rowStart, h: k.label - 6 },
      ghost,
    });
  }

  const postEnd = placeRow(chain.post, merge.x + k.node / 2, rowY, { kind: 'post' }, null, 'post');
  inserts.push({ x: postEnd + k.gap / 2, y: rowY, target: { sequence: { kind: 'post' }, index: chain.post.length }, laneId: null });
  wires.push({ key: 'post-output', path: straightWire(postEnd, rowY, postEnd + k.gap), laneId: null, dashed: false });
  const output: Box = { x: postEnd + k.gap, y: source.y, w: k.terminalW, h: k.cardH };
  const lastY = rowY + chain.lanes.length * pitch;
  const addLane: Box = {
    x: rowStart,
    y: lastY + k.cardH / 2 + k.rowGap,
    w: Math.max(k.addLaneMinW, returnX + k.pill - rowStart),
    h: k.addLaneH,
  };
  return finish({ rowY, source, output, split, merge, cards, inserts, wires, pills, lanes, addLane }, k);
}

function finish(parts: Omit<ChainGeometry, 'width' | 'height'>, k: ChainLayoutConstants): ChainGeometry {
  const { output, addLane } = parts;
  return {
    width: Math.max(output.x + output.w, addLane.x + addLane.w) + k.pad,
    height: addLane.y + addLane.h + k.pad,
    ...parts,
  };
}
