// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { MusicalKey, SongChord } from '../domain/audio';
import { fixBox, polyfillDialogs } from '../testing/dom';
import { act, render } from '../testing/render';
import { ChordsLane } from './ChordsLane';

beforeAll(() => {
  polyfillDialogs();
  // The strip is 1000 px for a 4 s span: 250 px a second.
  fixBox('chord-strip', 1000, 28);
});

const C_MAJOR: MusicalKey = { tonic: 'C', scale: 'major' };
const CHORDS: SongChord[] = [
  { start: 0, end: 1, root: 0, quality: 'maj', confidence: 0.9 },
  { start: 1, end: 2, root: 9, quality: 'm7', confidence: 0.2 },
  { start: 2.5, end: 3.5, root: 7, quality: '7' },
];

function lane(overrides: { playhead?: number; beat?: { seconds: number; origin: number } | null; onDetect?: () => void } = {}) {
  const onChange = vi.fn<(chords: SongChord[]) => void>();
  render(
    <ChordsLane chords={CHORDS} start={0} span={4} songKey={C_MAJOR} status="idle" enabled playhead={() => overrides.playhead ?? 1.5}
      onChange={onChange} onDetect={overrides.onDetect} beat={overrides.beat ?? null} />,
  );
  return onChange;
}

const byName = (selector: string, name: string) =>
  Array.from(document.querySelectorAll<HTMLElement>(selector)).find(
    (element) => element.getAttribute('aria-label') === name || element.textContent?.trim() === name,
  )!;
const button = (name: string) => byName('button', name) as HTMLButtonElement;
const openEditor = (index: number) => act(() => document.querySelectorAll<HTMLButtonElement>('.chord-block')[index]!.click());
const dialog = () => document.querySelector('.chord-editor')!;

describe('chord editor', () => {
  it('describes the chord, its place in the key and its neighbours', () => {
    lane();
    openEditor(1);
    expect(dialog().querySelector('h2')!.textContent).toBe('Chord at 00:01.000');
    expect(dialog().textContent).toContain(
      'Detected, but the detector was unsure. Listen and correct it if needed. Harmony voices that follow the chords use it from 00:01.000 to 00:02.000.',
    );
    expect(dialog().querySelector('.chord-editor-preview')!.textContent).toBe('Am7vi in C majorDetected as Am7');
    expect(Array.from(dialog().querySelectorAll('.chord-neighbour-list li'), (item) => item.textContent)).toEqual(['C I', 'Am7 vi', 'G7 V']);
    expect(Array.from(dialog().querySelectorAll('.chord-types label'), (item) => item.textContent)).toEqual([
      'A Major', 'Am Minor', 'Adim Diminished', 'A7 Dominant 7th', 'Amaj7 Major 7th', 'Am7 Minor 7th', 'Asus2 Sus2', 'Asus4 Sus4', 'Aadd9 Add 9',
    ]);
    expect(byName('[role="radiogroup"]', 'Circle of fifths, C major at the top')).toBeDefined();
    expect(byName('[role="radio"]', 'A minor vi, as it was').getAttribute('aria-checked')).toBe('true');
  });

  it('saves a wheel choice as the user\'s chord: a minor cell keeps m7, a major cell makes it maj', () => {
    const onChange = lane();
    openEditor(1);
    act(() => byName('[role="radio"]', 'D minor ii').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(dialog().querySelector('.chord-editor-name')!.textContent).toBe('Dm7');
    act(() => byName('[role="radio"]', 'F major IV').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    act(() => button('Save chord').click());
    expect(onChange).toHaveBeenCalledWith([CHORDS[0], { start: 1, end: 2, root: 5, quality: 'maj' }, CHORDS[2]]);
    expect(document.querySelector('.chord-editor')).toBeNull();
  });

  it('moves around the wheel by keys and submits with Enter', () => {
    const onChange = lane();
    openEditor(0);
    const cell = byName('[role="radio"]', 'C major I, as it was');
    act(() => cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    act(() => byName('[role="radio"]', 'G major V').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })));
    act(() => byName('[role="radio"]', 'E minor iii').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(onChange).toHaveBeenCalledWith([{ start: 0, end: 1, root: 4, quality: 'min' }, CHORDS[1], CHORDS[2]]);
  });

  it.each([
    ['Split at playhead', 1, 1.5, [[0, 1], [1, 1.5], [1.5, 2], [2.5, 3.5]]],
    ['Join with next', 0, 1.5, [[0, 2], [2.5, 3.5]]],
    ['Remove', 1, 1.5, [[0, 1], [2.5, 3.5]]],
  ] as const)('%s on chord %i', (name, index, playhead, spans) => {
    const onChange = lane({ playhead });
    openEditor(index);
    act(() => button(name).click());
    expect(onChange.mock.calls[0]![0].map((chord) => [chord.start, chord.end])).toEqual(spans);
  });

  it('refuses a split near the chord\'s ends and a join for the last chord', () => {
    lane({ playhead: 1.04 });
    openEditor(1);
    expect(button('Split at playhead').disabled).toBe(true);
    expect(button('Split at playhead').title).toBe('Move the playhead inside this chord to split it');
    act(() => button('Cancel').click());
    openEditor(2);
    expect(button('Join with next').disabled).toBe(true);
  });

  it('offers detecting again only where detection is available', () => {
    const onDetect = vi.fn();
    lane({ onDetect });
    openEditor(0);
    expect(dialog().textContent).toContain('Detecting again replaces every chord, including your corrections.');
    act(() => button('Detect all chords again').click());
    expect(onDetect).toHaveBeenCalledTimes(1);
  });
});

function pointer(type: string, target: Element, clientX: number, altKey = false) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0, altKey });
  Object.defineProperties(event, { pointerId: { value: 1 }, isPrimary: { value: true } });
  act(() => {
    target.dispatchEvent(event);
  });
}

describe('chord edges', () => {
  it('names the handles: a shared boundary, an end before a gap, a start after it', () => {
    lane();
    expect(Array.from(document.querySelectorAll('.chord-edge'), (edge) => edge.getAttribute('aria-label'))).toEqual([
      'Start of C', 'Boundary between C and Am7', 'End of Am7', 'Start of G7', 'End of G7',
    ]);
    expect(button('End of Am7').title).toBe(
      'End of Am7 · drag to change the length (snaps to eighth notes; Alt places it freely), arrow keys nudge',
    );
  });

  it('drags a shared boundary to the nearest half beat, previews it live and commits on release', () => {
    const onChange = lane({ beat: { seconds: 0.5, origin: 0 } });
    const edge = button('Boundary between C and Am7');
    pointer('pointerdown', edge, 250);
    pointer('pointermove', edge, 320);
    expect(byName('.chord-block', 'C I, 00:00.000 to 00:01.250')).toBeDefined();
    pointer('pointerup', edge, 320);
    expect(onChange.mock.calls[0]![0].slice(0, 2).map((chord) => [chord.start, chord.end, chord.confidence])).toEqual([
      [0, 1.25, undefined], [1.25, 2, undefined],
    ]);
  });

  it('places freely with Alt, never shortens a neighbour below 0.1 s, and drops a drag on Escape', () => {
    const onChange = lane({ beat: { seconds: 0.5, origin: 0 } });
    const edge = button('Boundary between C and Am7');
    pointer('pointerdown', edge, 250);
    pointer('pointermove', edge, 320, true);
    pointer('pointerup', edge, 320, true);
    expect(onChange.mock.calls[0]![0][0]!.end).toBe(1.28);
    pointer('pointerdown', edge, 250);
    pointer('pointermove', edge, 900);
    pointer('pointerup', edge, 900);
    expect(onChange.mock.calls[1]![0].slice(0, 2).map((chord) => [chord.start, chord.end])).toEqual([[0, 1.9], [1.9, 2]]);
    pointer('pointerdown', edge, 250);
    pointer('pointermove', edge, 400);
    act(() => edge.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    pointer('pointerup', edge, 400);
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it.each([
    [{ seconds: 0.5, origin: 0 }, false, 2.125],
    [{ seconds: 0.5, origin: 0 }, true, 2.5],
    [null, false, 2.05],
    [null, true, 2.5],
  ])('nudges the end of Am7 with beat %j (shift %s) to %s', (beat, shiftKey, end) => {
    const onChange = lane({ beat });
    act(() => button('End of Am7').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey, bubbles: true })));
    expect(onChange.mock.calls[0]![0][1]!.end).toBe(end);
  });
});
