// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { Button } from './Button';
import { blocksShortcut } from './keyboard';
import { shortcutKeys } from './MenuItem';
import { placeFloating, type Box } from './placement';
import { Slider } from './Slider';
import { ConfidenceBar, LevelMeter, ProgressBar } from './status';
import { Toggle } from './Toggle';
import { Icon } from './Icon';

describe('placeFloating', () => {
  const viewport: Box = { left: 0, top: 0, width: 800, height: 600 };
  const size = { width: 200, height: 150 };
  const cases: [string, Box, 'start' | 'end', number, { left: number; top: number; side: string }][] = [
    ['below the anchor, start edges lined up', { left: 100, top: 100, width: 80, height: 30 }, 'start', 6,
      { left: 100, top: 136, side: 'bottom' }],
    ['above when it does not fit below and above has more room', { left: 100, top: 500, width: 80, height: 30 }, 'start', 6,
      { left: 100, top: 344, side: 'top' }],
    ['below when neither side fits but below has as much room', { left: 100, top: 0, width: 80, height: 600 - 150 }, 'start', 6,
      { left: 100, top: 600 - 8 - 150, side: 'bottom' }],
    ['end edges lined up near the right edge', { left: 700, top: 100, width: 90, height: 30 }, 'end', 6,
      { left: 590, top: 136, side: 'bottom' }],
    ['clamped into the viewport less 8 px', { left: 760, top: 100, width: 30, height: 30 }, 'start', 6,
      { left: 800 - 8 - 200, top: 136, side: 'bottom' }],
    ['a point has no gap', { left: 10, top: 20, width: 0, height: 0 }, 'start', 0,
      { left: 10, top: 20, side: 'bottom' }],
    ['a point near the corner stays inside', { left: 0, top: 0, width: 0, height: 0 }, 'start', 0,
      { left: 8, top: 8, side: 'bottom' }],
  ];
  it.each(cases)('%s', (_name, anchor, align, gap, expected) => {
    expect(placeFloating(anchor, size, viewport, align, gap)).toEqual(expected);
  });

  it('keeps the start edge visible when the layer is larger than the viewport', () => {
    const placed = placeFloating({ left: 50, top: 50, width: 10, height: 10 }, { width: 900, height: 700 }, viewport, 'start', 6);
    expect(placed).toMatchObject({ left: 8, top: 8 });
  });
});

describe('status displays', () => {
  it('clamps a progress of 1.4 to 100 % and shows no percentage while indeterminate', () => {
    const done = render(<ProgressBar value={1.4} label="Render" />);
    const bar = done.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute('aria-valuenow')).toBe('100');
    expect(bar.getAttribute('aria-label')).toBe('Render');
    expect(done.querySelector('.progress-detail')!.textContent).toBe('100%');
    expect(done.querySelector<HTMLElement>('.progress-fill')!.style.width).toBe('100%');

    const unknown = render(<ProgressBar value={null} label="Analysing" />);
    expect(unknown.querySelector('[role="progressbar"]')!.hasAttribute('aria-valuenow')).toBe(false);
    expect(unknown.querySelector('.progress-detail')!.textContent).toBe('');
    expect(unknown.querySelector('.progress-fill')!.getAttribute('data-indeterminate')).toBe('true');
  });

  it.each([
    [0.75, 'high', 'Confidence 75%, high'],
    [0.7499, 'mid', 'Confidence 75%, mid'],
    [0.45, 'mid', 'Confidence 45%, mid'],
    [0.44, 'low', 'Confidence 44%, low'],
  ])('a confidence of %s is %s', (value, level, name) => {
    const bar = render(<ConfidenceBar value={value} />).querySelector('.conf')!;
    expect(bar.getAttribute('data-level')).toBe(level);
    expect(bar.getAttribute('aria-label')).toBe(name);
  });

  it('lights meter segments up to the level, in zones, and names an idle meter', () => {
    const meter = render(<LevelMeter left={0.5} right={1} segments={18} />);
    expect(meter.querySelector('.level-meter')!.getAttribute('aria-label')).toBe('Output level L 50%, R 100%');
    const [left, right] = Array.from(meter.querySelectorAll('.level-row'));
    const lit = (row: Element) => row.querySelectorAll('[data-lit="true"]').length;
    expect(lit(left!)).toBe(9);
    expect(lit(right!)).toBe(18);
    const zones = Array.from(right!.querySelectorAll('.level-seg'), (s) => s.getAttribute('data-zone'));
    expect(zones.slice(13)).toEqual(['ok', 'hot', 'hot', 'peak', 'peak']);
    const idle = render(<LevelMeter left={null} />);
    expect(idle.querySelector('.level-meter')!.getAttribute('aria-label')).toBe('Output level meter, inactive');
    expect(idle.querySelectorAll('[data-lit="true"]')).toHaveLength(0);
  });
});

describe('controls', () => {
  it('gives an icon-only button the btn-icon class and its label as tooltip', () => {
    const view = render(
      <>
        <Button icon="undo" aria-label="Undo" />
        <Button variant="primary" icon="play" size="lg" title="Play from start">
          Play
        </Button>
      </>,
    );
    const [iconOnly, withText] = Array.from(view.querySelectorAll('button'));
    expect(iconOnly!.className).toBe('btn btn-default btn-icon');
    expect(iconOnly!.title).toBe('Undo');
    expect(iconOnly!.type).toBe('button');
    expect(withText!.className).toBe('btn btn-primary btn-lg');
    expect(withText!.title).toBe('Play from start');
    expect(withText!.firstElementChild!.getAttribute('data-icon')).toBe('play');
  });

  it('paints a slider from 0 to 1 at 0.4 up to 40 % and speaks the formatted value', () => {
    const view = render(
      <Slider id="s" label="Amount" value={0.4} min={0} max={1} step={0.01} format={(v) => `${v * 100}%`} hint="Help" onChange={() => {}} />,
    );
    const range = view.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect(range.style.getPropertyValue('--pct')).toBe('40%');
    expect(range.getAttribute('aria-valuetext')).toBe('40%');
    expect(view.querySelector('output')!.textContent).toBe('40%');
    expect(view.querySelector('.tip-btn')!.getAttribute('aria-label')).toBe('About amount');
    expect(view.querySelector('.control')!.getAttribute('data-disabled')).toBe('false');
  });

  it('reports the opposite value when the switch is clicked', () => {
    const onChange = vi.fn();
    const view = render(<Toggle id="t" label="Formants" checked onChange={onChange} />);
    const toggle = view.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(toggle.textContent).toBe('On');
    act(() => toggle.click());
    expect(onChange).toHaveBeenCalledWith(false);
  });

  it('refuses an unknown icon name at the type check, draws nothing for one that slips through, and is hidden unless titled', () => {
    const view = render(
      <>
        {/* @ts-expect-error a name outside the set is a type error */}
        <Icon name="no-such-icon" />
        <Icon name="check" title="Done" />
      </>,
    );
    const [unknown, titled] = Array.from(view.querySelectorAll('svg'));
    expect(unknown!.childElementCount).toBe(0);
    expect(unknown!.getAttribute('aria-hidden')).toBe('true');
    expect(titled!.getAttribute('role')).toBe('img');
    expect(titled!.getAttribute('aria-label')).toBe('Done');
  });

  it.each([
    ['⌘S', 'Meta+S'],
    ['⇧⌘S', 'Shift+Meta+S'],
    ['⌥⌃z', 'Alt+Control+Z'],
    ['Ctrl+N', 'Control+N'],
    ['Shift+Ctrl+S', 'Shift+Control+S'],
  ])('spells the shortcut %s as %s', (glyphs, keys) => {
    expect(shortcutKeys(glyphs)).toBe(keys);
  });
});

describe('blocksShortcut', () => {
  function keyOn(html: string, selector: string, init: KeyboardEventInit = {}): KeyboardEvent {
    document.body.innerHTML = html;
    const target = document.querySelector(selector)!;
    let seen: KeyboardEvent | undefined;
    target.addEventListener('keydown', (event) => {
      seen = event as KeyboardEvent;
    });
    target.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true, ...init }));
    return seen!;
  }

  it.each([
    ['a text field', '<input id="t">', '#t', {}, true],
    ['a range input', '<input type="range" id="t">', '#t', {}, true],
    ['an ordinary button', '<button id="t">b</button>', '#t', {}, true],
    ['a button with the slider role', '<button role="slider" id="t">b</button>', '#t', {}, false],
    ['editable content', '<div contenteditable="true"><span id="t">x</span></div>', '#t', {}, true],
    ['content explicitly not editable', '<div contenteditable="true"><p contenteditable="false"><span id="t">x</span></p></div>', '#t', {}, false],
    ['inside a dialog element', '<dialog open><span id="t">x</span></dialog>', '#t', {}, true],
    ['inside a dialog role', '<div role="dialog"><span id="t">x</span></div>', '#t', {}, true],
    ['inside a floating layer', '<div class="floating-layer"><span id="t">x</span></div>', '#t', {}, true],
    ['a summary', '<details><summary id="t">s</summary></details>', '#t', {}, true],
    ['the page with Meta held', '<div id="t"></div>', '#t', { metaKey: true }, true],
    ['the page with Control held', '<div id="t"></div>', '#t', { ctrlKey: true }, true],
    ['the page with Alt held', '<div id="t"></div>', '#t', { altKey: true }, true],
    ['the page, plain', '<div id="t"></div>', '#t', {}, false],
  ])('%s', (_name, html, selector, init, blocked) => {
    expect(blocksShortcut(keyOn(html, selector, init))).toBe(blocked);
  });

  it('leaves a key that something already handled', () => {
    document.body.innerHTML = '<div id="t"></div>';
    const event = new KeyboardEvent('keydown', { key: 'a', cancelable: true });
    event.preventDefault();
    expect(blocksShortcut(event)).toBe(true);
  });
});
