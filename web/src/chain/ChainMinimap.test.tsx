// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { act, render } from '../testing/render';
import { fullChain } from '../testing/chains';
import { layoutChain } from '../domain/chain';
import { ChainMinimap } from './ChainMinimap';
import { centreScroll, visibleBox, type StageView } from './minimapView';

const layout = { width: 1516, height: 400 };
const stage = (extra: Partial<StageView> = {}): StageView => ({
  scrollLeft: 0,
  scrollTop: 0,
  clientWidth: 800,
  clientHeight: 300,
  scrollWidth: 1516,
  scrollHeight: 400,
  ...extra,
});

describe('the visible box', () => {
  const cases: [string, StageView, number, { x: number; y: number; w: number; h: number }][] = [
    ['at the start', stage(), 1, { x: 0, y: 0, w: 800, h: 300 }],
    ['scrolled', stage({ scrollLeft: 300, scrollTop: 50 }), 1, { x: 300, y: 50, w: 800, h: 300 }],
    ['zoomed out the box grows', stage({ scrollLeft: 60 }), 0.6, { x: 100, y: 0, w: 800 / 0.6, h: 400 }],
    ['never past the drawing', stage({ scrollLeft: 5000 }), 1, { x: 716, y: 0, w: 800, h: 300 }],
    ['a stage larger than the drawing', stage({ clientWidth: 3000, clientHeight: 1000 }), 1, { x: 0, y: 0, w: 1516, h: 400 }],
  ];
  it.each(cases)('%s', (_name, view, zoom, box) => {
    expect(visibleBox(layout, view, zoom)).toEqual(box);
  });
});

describe('centring a point', () => {
  const cases: [string, { x: number; y: number }, number, { left: number; top: number }][] = [
    ['in the middle', { x: 758, y: 200 }, 1, { left: 358, top: 50 }],
    ['near the start stays at 0', { x: 10, y: 10 }, 1, { left: 0, top: 0 }],
    ['beyond the right edge stops at the end', { x: 99999, y: 200 }, 1, { left: 716, top: 50 }],
    ['at a zoom', { x: 800, y: 0 }, 0.6, { left: 80, top: 0 }],
  ];
  it.each(cases)('%s', (_name, point, zoom, scroll) => {
    const view = zoom === 1 ? stage() : stage({ scrollWidth: 1516 * zoom, scrollHeight: 400 * zoom });
    expect(centreScroll(point, layout, view, zoom)).toEqual(scroll);
  });
});

function stageElement(): HTMLElement {
  const element = document.createElement('div');
  const size = { clientWidth: 800, clientHeight: 300, scrollWidth: 1516, scrollHeight: 400 };
  for (const [key, value] of Object.entries(size)) Object.defineProperty(element, key, { value });
  document.body.append(element);
  return element;
}

describe('ChainMinimap', () => {
  it('outlines the visible part and pans with the keys, which go no further', () => {
    const element = stageElement();
    const root = render(<ChainMinimap chain={fullChain()} zoom={1} stage={element} />);
    const map = root.querySelector<SVGSVGElement>('.chain-minimap-map')!;
    expect(map.getAttribute('viewBox')).toBe(`0 0 ${layoutChain(fullChain()).width} 400`);
    expect(root.querySelector('.mini-view')!.getAttribute('width')).toBe('800');

    let reached = 0;
    const count = () => reached++;
    document.addEventListener('keydown', count);
    const press = (key: string) =>
      act(() => void map.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
    press('ArrowRight');
    press('ArrowDown');
    expect([element.scrollLeft, element.scrollTop]).toEqual([400, 150]);
    press('Home');
    expect([element.scrollLeft, element.scrollTop]).toEqual([0, 0]);
    press('Delete');
    document.removeEventListener('keydown', count);
    expect(reached).toBe(0);
  });

  it('scrolls the stage to the pressed point, not past the drawing’s end', () => {
    const element = stageElement();
    const root = render(<ChainMinimap chain={fullChain()} zoom={1} stage={element} />);
    const map = root.querySelector<SVGSVGElement>('.chain-minimap-map')!;
    map.getBoundingClientRect = () => ({ left: 0, top: 0, width: 333, height: 88, right: 333, bottom: 88, x: 0, y: 0, toJSON() {} });
    act(() => void map.dispatchEvent(new MouseEvent('pointerdown', { clientX: 500, clientY: 44, button: 0, bubbles: true })));
    expect([element.scrollLeft, element.scrollTop]).toEqual([716, 50]);
  });
});
