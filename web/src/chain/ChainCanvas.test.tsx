// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { chain, fullChain, lane, slot } from '../testing/chains';
import { layoutChain, type ChainSelection, type PluginChain } from '../domain/chain';
import { ICON_NAMES } from '../ui';
import { ChainCanvas, type ChainCanvasProps } from './ChainCanvas';
import { CHAIN_ICON_NAMES } from './ChainIcon';

afterEach(() => {
  vi.unstubAllGlobals();
});

function draw(c: PluginChain, extra: Partial<ChainCanvasProps> = {}) {
  const calls = {
    onSelect: vi.fn(),
    onToggleBypass: vi.fn(),
    onOpenEditor: vi.fn(),
    onToggleMute: vi.fn(),
    onToggleSolo: vi.fn(),
    onAddLane: vi.fn(),
  };
  const root = render(
    <ChainCanvas
      chain={c}
      source={{ title: 'Corrected vocal', detail: 'take-1.wav' }}
      output={{ title: 'Vocal effects', detail: 'Into the mix' }}
      selection={undefined}
      flowing={false}
      {...calls}
      {...extra}
    />,
  );
  return { root, ...calls };
}

const byLabel = (root: HTMLElement, label: string) => root.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const click = (element: Element | null) => act(() => (element as HTMLElement).click());
const wire = (root: HTMLElement, key: string) => root.querySelector(`[data-wire="${key}"] .chain-wire`)!;
const card = (root: HTMLElement, id: string) => root.querySelector(`[data-slot="${id}"]`)!;
const pill = (root: HTMLElement, role: string, color?: string) =>
  root.querySelectorAll<HTMLElement>(`.chain-pill[data-role="${role}"]${color ? `[data-color="${color}"]` : ''}`);

describe('ChainCanvas', () => {
  it('draws a chain without lanes with no labels, nodes or pills and the add-lane box under the row', () => {
    const { root } = draw(chain({ pre: [slot('a')] }));
    expect(root.querySelectorAll('.chain-lane-label, .chain-node, .chain-pill')).toHaveLength(0);
    expect(root.querySelectorAll('.chain-card')).toHaveLength(1);
    expect(root.querySelector('.chain-terminal[data-kind="source"]')!.textContent).toBe('InputCorrected vocaltake-1.wav');
    expect((root.querySelector('.chain-add-lane') as HTMLElement).style.top).toBe('176px');
  });

  it('draws both nodes, one label per row and the level pills of a split chain', () => {
    const { root } = draw(fullChain());
    expect([...root.querySelectorAll('.chain-node')].map((n) => n.getAttribute('aria-label'))).toEqual([
      'Split into parallel lanes',
      'Merge parallel lanes',
    ]);
    expect([...root.querySelectorAll('.chain-lane-name')].map((n) => n.textContent)).toEqual(['Lane L1', 'Dry signal']);
    expect([...root.querySelectorAll('.chain-pill-label')].map((n) => n.textContent)).toEqual(['Send', 'Return', 'Level']);
    expect(pill(root, 'return', 'main')[0]!.textContent).toBe('Level−3 dB');
    expect(byLabel(root, 'Solo Dry signal')).toBeNull();
  });

  it('draws a muted lane’s wires dashed and its cards and pills dimmed', () => {
    const c = fullChain();
    const { root } = draw({ ...c, lanes: [{ ...c.lanes[0]!, mute: true }] }, { flowing: true });
    expect(wire(root, 'lane-L1-in').classList.value).toBe('chain-wire is-muted is-dashed');
    expect(wire(root, 'dry-in').classList.value).toBe('chain-wire');
    expect(card(root, 'C').classList.contains('is-muted')).toBe(true);
    expect([...pill(root, 'send'), ...pill(root, 'return', 'violet')].every((p) => p.classList.contains('is-muted'))).toBe(true);
    expect(root.querySelector('[data-wire="lane-L1-in"] .chain-flow')).toBeNull();
    expect(byLabel(root, 'Mute Lane L1')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('silences the dry path and the other lanes under a solo, but never pre and post', () => {
    const c = fullChain();
    const soloed = { ...c, lanes: [...c.lanes, lane('L2', { solo: true, color: 'pink', slots: [slot('E')] })] };
    const { root } = draw(soloed);
    const dimmed = ['A', 'B', 'C', 'D', 'E'].map((id) => card(root, id).classList.contains('is-muted'));
    expect(dimmed).toEqual([false, true, true, false, false]);
    expect(['pre-0', 'dry-in', 'lane-L1-in', 'lane-L2-in', 'post-output'].map((key) => wire(root, key).classList.contains('is-muted')))
      .toEqual([false, true, true, false, false]);
  });

  it('shows a slot’s latency from 0.05 ms, at the given rate', () => {
    const c = chain({ pre: [slot('a'), slot('b'), slot('c')] });
    const { root } = draw(c, { latencies: { a: 48, b: 1 }, sampleRate: 48000 });
    expect(['a', 'b', 'c'].map((id) => card(root, id).querySelector('.chain-latency')?.textContent ?? null)).toEqual([
      '1.0 ms',
      null,
      null,
    ]);
    const other = draw(chain({ pre: [slot('a')] }), { latencies: { a: 480 } }).root;
    expect(card(other, 'a').querySelector('.chain-latency')!.textContent).toBe('10.0 ms');
  });

  it('scales the drawing and its scroll area with the zoom', () => {
    const c = fullChain();
    const { width, height } = layoutChain(c);
    const canvas = draw(c, { zoom: 0.6 }).root.querySelector<HTMLElement>('.chain-canvas')!;
    expect([canvas.style.width, canvas.style.height]).toEqual([`${width * 0.6}px`, `${height * 0.6}px`]);
    expect((canvas.firstElementChild as HTMLElement).style.transform).toBe('scale(0.6)');
    const bypassed = draw(c, { bypassed: true }).root.querySelector('.chain-drawing')!;
    expect(bypassed.classList.contains('is-bypassed')).toBe(true);
  });

  it('moves dots along live wires only while flowing, and holds them still under reduced motion', () => {
    const c = fullChain();
    expect(draw(c).root.querySelectorAll('.chain-flow')).toHaveLength(0);
    const flowing = draw(c, { flowing: true }).root;
    expect(flowing.querySelectorAll('.chain-flow').length).toBe(flowing.querySelectorAll('.chain-flow.is-moving').length);
    expect(flowing.querySelectorAll('.chain-flow').length).toBeGreaterThan(0);

    vi.stubGlobal('matchMedia', () => ({ matches: true, addEventListener() {}, removeEventListener() {} }));
    const target = { sequence: { kind: 'pre' as const }, index: 0 };
    const still = draw(c, { flowing: true, selection: { kind: 'insert', target } }).root;
    expect(still.querySelectorAll('.chain-flow').length).toBeGreaterThan(0);
    expect(still.querySelectorAll('.is-moving, .is-pulsing')).toHaveLength(0);
    expect(still.querySelector('.chain-insert.is-selected')).not.toBeNull();
  });

  it('marks the pill whose level changes by section', () => {
    const sections = { on: true, target: 'return' as const, levels: [{ markerId: 'm1', db: -3 }] };
    const marks = (c: PluginChain) =>
      [...pill(draw(c).root, 'send'), ...pill(draw(c).root, 'return', 'violet')].map((p) => p.querySelector('.chain-steps') !== null);
    expect(marks(chain({ lanes: [lane('L1', { sections })] }))).toEqual([false, true]);
    expect(marks(chain({ lanes: [lane('L1', { sections: { ...sections, on: false } })] }))).toEqual([false, false]);
    const { root } = draw(chain({ lanes: [lane('L1', { sections })] }));
    expect(pill(root, 'return', 'violet')[0]!.title).toBe('Return level · Lane L1 · changes by song section');
  });
});

it('draws every chain icon from the kit’s set', () => {
  expect(CHAIN_ICON_NAMES.filter((name) => !ICON_NAMES.includes(name))).toEqual([]);
});

describe('ChainCanvas actions', () => {
  it('selects an insert point, and clears it when that point is selected already', () => {
    const c = chain({ pre: [slot('a')] });
    const first = draw(c);
    click(byLabel(first.root, 'Add plugin · Main chain · after Plug a'));
    const target = { sequence: { kind: 'pre' }, index: 1 };
    expect(first.onSelect).toHaveBeenCalledWith({ kind: 'insert', target });

    const again = draw(c, { selection: { kind: 'insert', target } as ChainSelection });
    const point = byLabel(again.root, 'Add plugin · Main chain · after Plug a')!;
    expect(point.getAttribute('aria-pressed')).toBe('true');
    click(point);
    expect(again.onSelect).toHaveBeenCalledWith(undefined);
  });

  it('offers an empty lane’s first plug-in through its ghost card', () => {
    const { root, onSelect } = draw(chain({ lanes: [lane('L1')] }));
    const ghost = root.querySelector('.chain-ghost')!;
    expect(ghost.textContent).toBe('Add the first plugin');
    click(ghost);
    expect(onSelect).toHaveBeenCalledWith({ kind: 'insert', target: { sequence: { kind: 'lane', laneId: 'L1' }, index: 0 } });
  });

  it('reports a card’s selection, bypass and window separately', () => {
    const c = chain({ pre: [slot('a', { bypass: true, sidechain: true })] });
    const { root, onSelect, onToggleBypass, onOpenEditor } = draw(c, { selection: { kind: 'slot', id: 'a' } });
    const hit = byLabel(root, 'Plug a, Tone, bypassed')!;
    expect(hit.getAttribute('aria-pressed')).toBe('true');
    expect(card(root, 'a').querySelector('.chain-card-foot')!.textContent).toContain('BypassedSC');
    click(hit);
    click(byLabel(root, 'Enable Plug a'));
    click(byLabel(root, 'Open Plug a window'));
    expect([onSelect.mock.calls, onToggleBypass.mock.calls, onOpenEditor.mock.calls]).toEqual([
      [[{ kind: 'slot', id: 'a' }]],
      [['a']],
      [['a']],
    ]);
  });

  it('scrolls a newly selected card into view, only as far as needed', () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    try {
      draw(fullChain(), { selection: { kind: 'slot', id: 'C' } });
      expect(scroll.mock.contexts.map((element) => (element as HTMLElement).dataset.slot)).toEqual(['C']);
      expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it('shows the card’s preset, wet share and level on one line', () => {
    const { root } = draw(chain({ pre: [slot('a', { preset: 'Warm', mix: 0.5, outputDb: -2 })] }));
    expect(card(root, 'a').querySelector('.chain-card-line')!.textContent).toBe('Warm · 50% wet · −2 dB');
  });

  it('reports lane labels, pills and the add-lane chips', () => {
    const { root, onSelect, onToggleMute, onToggleSolo, onAddLane } = draw(fullChain());
    click(byLabel(root, 'Mute dry signal'));
    click(byLabel(root, 'Mute Lane L1'));
    click(byLabel(root, 'Solo Lane L1'));
    click(root.querySelector('.chain-lane-name'));
    click(pill(root, 'return', 'main')[0]!);
    for (const chip of root.querySelectorAll('.chain-chip')) click(chip);
    expect(onToggleMute.mock.calls).toEqual([[null], ['L1']]);
    expect(onToggleSolo.mock.calls).toEqual([['L1']]);
    expect(onSelect.mock.calls).toEqual([[{ kind: 'lane', id: 'L1' }], [{ kind: 'lane', id: null }]]);
    expect(onAddLane.mock.calls).toEqual([['reverb'], ['delay'], ['parallel'], ['doubler']]);
  });
});
