import { describe, expect, it } from 'vitest';
import { barAtQuarter, barsOverQuarters, DEFAULT_GRID, MAX_LISTED_BARS, type BarGrid } from '../../domain/barGrid';
import {
  clampPitchView,
  clampTimeView,
  drawPlayhead,
  fitPitchView,
  gridSubdivision,
  laneList,
  lengthDragValue,
  panStart,
  rulerTicks,
  timeAtX,
  timeTicks,
  waveformPath,
  zoomPitchView,
  zoomTimeView,
  type LengthDrag,
  type PlayheadContext,
} from './view';

describe('time view', () => {
  const cases: [string, () => unknown, unknown][] = [
    ['a 1.5 s song always shows whole', () => clampTimeView(1.5, 0.4, 0.5), { start: 0, span: 1.5 }],
    ['zooming into a 1.5 s song does nothing', () => zoomTimeView(1.5, { start: 0, span: 1.5 }, 0.5, 1), { start: 0, span: 1.5 }],
    ['zoom 0.5 about 40 s of 60 s', () => zoomTimeView(60, { start: 0, span: 60 }, 0.5, 40), { start: 25, span: 30 }],
    ['zoom 0.5 about 10 s clamps at the start', () => zoomTimeView(60, { start: 0, span: 60 }, 0.5, 10), { start: 0, span: 30 }],
    ['zoom stops at a 2 s span', () => zoomTimeView(60, { start: 10, span: 3 }, 0.1, 11), { start: 10, span: 2 }],
    ['a start past the end is clamped', () => clampTimeView(60, 100, 10), { start: 50, span: 10 }],
    ['a zero-length song counts as 1 ms', () => clampTimeView(0, 5, 5), { start: 0, span: 0.001 }],
    ['non-finite inputs give the whole song', () => clampTimeView(60, Number.NaN, Number.POSITIVE_INFINITY), { start: 0, span: 60 }],
  ];
  it.each(cases)('%s', (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it('ticks every step inside the view', () => {
    expect(timeTicks(0.2, 1.5)).toEqual([0.5, 1, 1.5]);
    expect(timeTicks(3, 30)).toEqual([5, 10, 15, 20, 25, 30]);
    expect(timeTicks(0, 600).length).toBe(20);
  });

  const positions: [string, number[], number][] = [
    ['inside', [150, 100, 200, 60], 15],
    ['left of the strip', [50, 100, 200, 60], 0],
    ['a zero-width strip', [150, 100, 0, 60], 0],
    ['not a number', [Number.NaN, 100, 200, 60], 0],
  ];
  it.each(positions)('timeAtX %s', (_name, [x, left, width, duration], expected) => {
    expect(timeAtX(x!, left!, width!, duration!)).toBe(expected);
  });

  it('pans by the strip width and clamps', () => {
    expect(panStart(10, 100, 1000, 60, 20)).toBe(16);
    expect(panStart(10, 1000, 1000, 60, 20)).toBe(40);
    expect(panStart(10, 100, 0, 60, 20)).toBe(10);
  });
});

describe('pitch view', () => {
  const bounds = { low: 40, high: 80 };
  it('never shows fewer than 5 lanes and stays inside the bounds', () => {
    expect(fitPitchView(bounds, 60, 2)).toEqual({ low: 60, high: 64 });
    expect(zoomPitchView(bounds, { low: 70, high: 80 }, 0.1, 79)).toEqual({ low: 76, high: 80 });
    expect(zoomPitchView(bounds, { low: 50, high: 60 }, 100)).toEqual(bounds);
    expect(clampPitchView(bounds, 78.5, 6)).toEqual({ low: 75, high: 80 });
    expect(fitPitchView({ low: 60, high: 62 }, 60, 5)).toEqual({ low: 60, high: 62 });
  });

  it('lists lanes top first', () => {
    expect(laneList({ low: 59.5, high: 61.5 })).toEqual([62, 61, 60, 59]);
  });
});

describe('ruler ticks', () => {
  const threeFour: BarGrid = { meter: { numerator: 3, denominator: 4 }, shortBars: [] };

  it('at 120 BPM in 4/4 on 900 px a 60 s view ticks every fourth bar', () => {
    const ticks = rulerTicks(0, 60, 'beats', 120, 0, DEFAULT_GRID, 900);
    expect(ticks.slice(0, 3).map((tick) => [tick.seconds, tick.label, tick.major])).toEqual([
      [0, '1.1', true],
      [8, '5.1', true],
      [16, '9.1', true],
    ]);
    expect(ticks.length).toBe(8);
  });

  it('at 60 BPM a 2 s view has four ticks per beat with e, & and a', () => {
    const ticks = rulerTicks(4, 2, 'beats', 60, 0, DEFAULT_GRID, 900);
    expect(ticks.map((tick) => tick.label)).toEqual(['2.1', 'e', '&', 'a', '2.2', 'e', '&', 'a']);
    expect(ticks[1]).toMatchObject({ seconds: 4.25, subdivision: true, major: false, title: '2.1 + 1/4 beat' });
  });

  it('numbers bars before the origin -1, -2 and never 0', () => {
    const ticks = rulerTicks(0, 8, 'beats', 60, 4, DEFAULT_GRID, 900).filter((tick) => tick.major);
    expect(ticks.map((tick) => tick.label)).toEqual(['-1.1', '1.1']);
  });

  it('keeps a short bar\'s downbeat tick when bars are thinned', () => {
    const grid: BarGrid = { meter: DEFAULT_GRID.meter, shortBars: [{ bar: 3, numerator: 2, denominator: 4 }] };
    const ticks = rulerTicks(0, 60, 'beats', 120, 0, grid, 900);
    expect(ticks.slice(0, 3).map((tick) => [tick.seconds, tick.title])).toEqual([
      [0, '1.1'],
      [4, '3.1 · 2/4 short bar'],
      [7, '5.1'],
    ]);
  });

  it('falls back to clock ticks in time mode or without a tempo', () => {
    expect(rulerTicks(0, 3, 'time', 120, 0, DEFAULT_GRID)[1]).toMatchObject({ seconds: 0.5, label: '00:00.500' });
    expect(rulerTicks(0, 30, 'beats', 0, 0, DEFAULT_GRID)[1]).toMatchObject({ seconds: 5, label: '00:05' });
    expect(rulerTicks(0, 0, 'beats', 120, 0, DEFAULT_GRID)).toEqual([]);
  });

  it('uses each bar\'s denominator for its ticks', () => {
    const ticks = rulerTicks(0, 3, 'beats', 60, 0, threeFour, 900);
    expect(ticks.filter((tick) => !tick.subdivision).map((tick) => tick.label)).toEqual(['1.1', '1.2', '1.3']);
  });

  it('picks the grid detail by the beat width', () => {
    expect([gridSubdivision(2, 60), gridSubdivision(6, 60), gridSubdivision(60, 60), gridSubdivision(0, 60)]).toEqual([4, 2, 1, 1]);
  });
});

describe('bar grid', () => {
  const grid: BarGrid = { meter: { numerator: 4, denominator: 4 }, shortBars: [{ bar: 3, numerator: 2, denominator: 4 }] };
  it('places a short bar and moves the following barlines', () => {
    expect(barAtQuarter(grid, 9.5)).toMatchObject({ bar: 3, startQuarter: 8, endQuarter: 10, shortened: true });
    expect(barAtQuarter(grid, 10)).toMatchObject({ bar: 4, startQuarter: 10 });
    expect(barAtQuarter(grid, -0.5)).toMatchObject({ bar: -1, startQuarter: -4 });
    expect(barsOverQuarters(DEFAULT_GRID, -5, 1).map((bar) => bar.bar)).toEqual([-2, -1, 1]);
    expect(barsOverQuarters(DEFAULT_GRID, 0, 1e9).length).toBe(MAX_LISTED_BARS);
  });
});

describe('lengthDragValue', () => {
  const drag = (edge: 'start' | 'end', extra: Partial<LengthDrag> = {}): LengthDrag => ({
    originalStart: 10, originalEnd: 11, edge, start: 10, end: 11, previousLimit: 0, nextLimit: 100, ...extra,
  });
  const cases: [string, LengthDrag, number, { offset: number; duration: number }][] = [
    ['end within twice the length', drag('end'), 3, { offset: 0, duration: 2 }],
    ['end at least half the length', drag('end'), -0.9, { offset: 0, duration: 0.5 }],
    ['end stops at the next note', drag('end', { nextLimit: 11.2 }), 0.5, { offset: 0, duration: 1.2 }],
    ['start moves at most 0.5 s earlier', drag('start'), -2, { offset: -0.5, duration: 1.5 }],
    ['start stops at the previous note', drag('start', { previousLimit: 9.8 }), -0.4, { offset: -0.2, duration: 1.2 }],
    ['start keeps half the length', drag('start'), 0.9, { offset: 0.5, duration: 0.5 }],
    ['an empty interval leaves the value', drag('end', { nextLimit: 10.2 }), 0.3, { offset: 0, duration: 1 }],
  ];
  it.each(cases)('%s', (_name, value, dt, expected) => {
    const result = lengthDragValue(value, dt);
    expect(result.offset).toBeCloseTo(expected.offset, 9);
    expect(result.duration).toBeCloseTo(expected.duration, 9);
  });
});

describe('drawing', () => {
  function fakeContext() {
    const calls: string[] = [];
    const context: PlayheadContext = {
      fillStyle: '',
      clearRect: (...args: number[]) => calls.push(`clear ${args.join(' ')}`),
      fillRect: (...args: number[]) => calls.push(`rect ${args.join(' ')}`),
      beginPath: () => calls.push('begin'),
      moveTo: (x: number, y: number) => calls.push(`move ${x} ${y}`),
      lineTo: (x: number, y: number) => calls.push(`line ${x} ${y}`),
      closePath: () => calls.push('close'),
      fill: () => calls.push(`fill ${String(context.fillStyle)}`),
    };
    return { context, calls };
  }

  it('draws the playhead line and its triangle in device pixels', () => {
    const { context, calls } = fakeContext();
    drawPlayhead(context, 200, 100, 0.5, 'red', 2);
    expect(calls).toEqual(['clear 0 0 200 100', 'rect 100 0 3 100', 'begin', 'move 93.5 0', 'line 109.5 0', 'line 101.5 14', 'close', 'fill red']);
  });

  it('keeps the line inside the canvas at the right edge', () => {
    const { context, calls } = fakeContext();
    drawPlayhead(context, 200, 100, 1, 'red', 1);
    expect(calls[1]).toBe('rect 198 0 2 100');
  });

  it.each([null, Number.NaN, -0.1, 1.1])('only clears for a fraction of %s', (fraction) => {
    const { context, calls } = fakeContext();
    drawPlayhead(context, 200, 100, fraction, 'red', 1);
    expect(calls).toEqual(['clear 0 0 200 100']);
  });

  it('draws the waveform as scaled bars', () => {
    expect(waveformPath([{ min: -0.5, max: 0.5 }, { min: 0, max: 0 }, { min: -1, max: 0.2 }])).toBe(
      'M0.50,11.50v17.00M1.50,19.75v0.50M2.50,3.00v34.00',
    );
  });
});
