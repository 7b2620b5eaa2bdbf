// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { SongMarker } from '../domain/audio';
import { CANCEL_GESTURE } from '../domain/pageEvents';
import { fixBox, polyfillDialogs } from '../testing/dom';
import { act, render } from '../testing/render';
import { MarkerBar } from './MarkerBar';
import { PianoMarkers, nudgedSeconds } from '../song/PianoMarkers';

beforeAll(() => {
  polyfillDialogs();
  // The ruler lane is 1000 px wide for a 10 s span: 100 px a second.
  fixBox('roll-marker-flags', 1000, 22);
});

const MARKERS: SongMarker[] = [
  { id: 'a', label: 'Verse', seconds: 2 },
  { id: 'b', label: 'Chorus', seconds: 6 },
];

function flags(overrides: { enabled?: boolean } = {}) {
  const props = {
    markers: MARKERS, start: 0, span: 10, duration: 10, enabled: true, preview: null,
    onPreview: vi.fn(), onChange: vi.fn<(markers: SongMarker[]) => void>(), onSeek: vi.fn(), ...overrides,
  };
  render(<PianoMarkers {...props} />);
  return props;
}

const flag = (name: string) => document.querySelector<HTMLButtonElement>(`button[aria-label^="Marker ${name} at"]`)!;

function pointer(type: string, target: Element, clientX: number) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 });
  Object.defineProperties(event, { pointerId: { value: 1 }, isPrimary: { value: true } });
  act(() => {
    target.dispatchEvent(event);
  });
}

function press(target: Element, key: string, shiftKey = false) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
  });
}

describe('ruler marker flags', () => {
  it.each([
    [2, 1, false, 10, 2.05],
    [2, -1, true, 10, 1],
    [0.5, -1, true, 10, 0],
    [9.99, 1, false, 10, 10],
    [1.0004, 1, false, 10, 1.05],
  ] as const)('nudges %s by %s (shift %s) within %s s to %s', (seconds, direction, shift, duration, expected) => {
    expect(nudgedSeconds(seconds, direction, shift, duration)).toBe(expected);
  });

  it('commits an arrow-key nudge at once, in order, and none when editing is off', () => {
    const props = flags();
    press(flag('Chorus'), 'ArrowLeft', true);
    press(flag('Verse'), 'ArrowRight');
    expect(props.onChange.mock.calls.map(([list]) => list.map((marker) => [marker.id, marker.seconds]))).toEqual([
      [['a', 2], ['b', 5]],
      [['a', 2.05], ['b', 6]],
    ]);
    expect(flag('Verse').title).toBe('Verse · 00:02.000 · Drag to move, click to jump, double-click to edit, arrow keys to nudge');
    const off = flags({ enabled: false });
    press(document.querySelectorAll<HTMLButtonElement>('button[aria-label^="Marker Verse"]')[1]!, 'ArrowRight');
    expect(off.onChange).not.toHaveBeenCalled();
  });

  it('takes a move of 4 px as a click that seeks, and a longer drag as a move that does not', () => {
    const props = flags();
    pointer('pointerdown', flag('Verse'), 200);
    pointer('pointermove', flag('Verse'), 204);
    pointer('pointerup', flag('Verse'), 204);
    act(() => flag('Verse').click());
    expect(props.onChange).not.toHaveBeenCalled();
    expect(props.onSeek).toHaveBeenCalledWith(2);
    pointer('pointerdown', flag('Verse'), 200);
    pointer('pointermove', flag('Verse'), 350);
    expect(props.onPreview).toHaveBeenLastCalledWith({ id: 'a', seconds: 3.5 });
    pointer('pointerup', flag('Verse'), 350);
    act(() => flag('Verse').click());
    expect(props.onSeek).toHaveBeenCalledTimes(1);
    expect((props.onChange.mock.calls[0]![0] as SongMarker[]).map((marker) => marker.seconds)).toEqual([3.5, 6]);
    expect(props.onPreview).toHaveBeenLastCalledWith(null);
  });

  it.each([
    ['Escape', (target: Element) => press(target, 'Escape')],
    ['a cancelled gesture', () => act(() => void window.dispatchEvent(new Event(CANCEL_GESTURE)))],
    ['window blur', () => act(() => void window.dispatchEvent(new Event('blur')))],
  ])('drops a drag on %s without a change', (_name, cancel) => {
    const props = flags();
    pointer('pointerdown', flag('Verse'), 200);
    pointer('pointermove', flag('Verse'), 400);
    cancel(flag('Verse'));
    pointer('pointerup', flag('Verse'), 400);
    expect(props.onChange).not.toHaveBeenCalled();
    expect(props.onPreview).toHaveBeenLastCalledWith(null);
  });

  it('opens the marker bar editor for a double-clicked ruler flag', () => {
    flags();
    render(<MarkerBar markers={MARKERS} duration={10} start={0} span={10} enabled currentPosition={() => 0} onChange={() => {}} onSeek={() => {}} />);
    act(() => {
      flag('Chorus').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
    expect(document.querySelector('.marker-editor h2')?.textContent).toBe('Edit marker');
    expect(document.querySelector<HTMLInputElement>('.marker-editor input')!.value).toBe('Chorus');
  });
});
