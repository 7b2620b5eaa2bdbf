// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NoteGain, NoteOverride, SungNote } from '../domain/audio';
import { noteNumbers } from '../domain/noteEdits';
import { CANCEL_GESTURE } from '../domain/pageEvents';
import { sungNote } from '../testing/records';
import { act, render } from '../testing/render';
import { InspectorSection, SECTIONS_OPEN_KEY } from '../ui/InspectorSection';
import { decisionTargets, NoteInspector } from './NoteInspector';
import { NotesPanel } from './NotesPanel';
import { NotesTable } from './NotesTable';
import { NoteVolumeControls } from './NoteVolumeControls';
import { NoteVolumeLane } from './NoteVolumeLane';
import { firstChoice } from './OverrideEditor';

afterEach(() => localStorage.clear());

const button = (view: Element, name: string) =>
  Array.from(view.querySelectorAll('button')).find(
    (element) => element.getAttribute('aria-label') === name || element.textContent?.trim() === name,
  )!;
const notesOf = (count: number) => Array.from({ length: count }, (_, index) => sungNote(`n${index + 1}`, index, index + 0.8, 60.3));
const EDITING = { enabled: true, overrides: [] as NoteOverride[] };

describe('NoteInspector', () => {
  it('shows the page of the selected note: 41–41 of 41', () => {
    const notes = notesOf(41);
    const view = render(
      <NoteInspector notes={notes} numbers={noteNumbers(notes)} selectedId="n41" selectedIds={['n41']} editing={EDITING} onSelect={() => {}} />,
    );
    expect(view.querySelector('.note-pager .mono')!.textContent).toBe('41–41 of 41');
    expect(button(view, 'Next notes').disabled).toBe(true);
    act(() => button(view, 'Previous notes').click());
    expect(view.querySelector('.note-pager .mono')!.textContent).toBe('21–40 of 41');
  });

  it('offers the candidates plus a current target outside them, and says when a note is uncertain', () => {
    const note = { ...sungNote('a', 0, 1, 60.3), confidence: 0.55 };
    expect(decisionTargets(note, { mode: 'target', noteId: 'a', midi: 65 })).toEqual([59, 60, 61, 62, 65]);
    const onOverride = vi.fn();
    const view = render(
      <NoteInspector
        notes={[note, { ...sungNote('b', 1, 2), confidence: 0.6 }]}
        numbers={noteNumbers([note])}
        selectedId="a"
        selectedIds={['a']}
        editing={{ enabled: true, overrides: [{ mode: 'target', noteId: 'a', midi: 65 }] }}
        onSelect={() => {}}
        onOverride={onOverride}
      />,
    );
    const select = view.querySelector<HTMLSelectElement>('#inspector-decision')!;
    expect(select.value).toBe('65');
    expect(Array.from(select.options).map((option) => option.textContent)).toEqual([
      'Auto', 'Leave as sung', 'Target B3', 'Target C4 · suggested', 'Target C#4', 'Target D4', 'Target F4',
    ]);
    expect(select.options[0]!.disabled).toBe(true);
    expect(view.textContent).toContain('Suggested C4 · 55% confidence · uncertain');
  });
});

describe('InspectorSection', () => {
  it('remembers a closed section by title and ignores stored values that are not booleans', () => {
    const first = render(<InspectorSection title="Notes">body</InspectorSection>);
    act(() => first.querySelector<HTMLButtonElement>('.inspector-section-toggle')!.click());
    expect(JSON.parse(localStorage.getItem(SECTIONS_OPEN_KEY)!)).toEqual({ Notes: false });
    const again = render(<InspectorSection title="Notes">body</InspectorSection>);
    expect(again.querySelector('section')!.getAttribute('data-open')).toBe('false');
    localStorage.setItem(SECTIONS_OPEN_KEY, JSON.stringify({ Notes: 'no' }));
    expect(render(<InspectorSection title="Notes">body</InspectorSection>).querySelector('section')!.getAttribute('data-open')).toBe('true');
    localStorage.setItem(SECTIONS_OPEN_KEY, '[not json');
    expect(render(<InspectorSection title="Notes" defaultOpen={false}>body</InspectorSection>).querySelector('section')!.getAttribute('data-open')).toBe('false');
  });
});

describe('NotesTable', () => {
  it('pages 120 notes by 50', () => {
    const notes = notesOf(120);
    const view = render(<NotesTable notes={notes} numbers={noteNumbers(notes)} resetKey="a" editing={EDITING} onOverride={() => {}} onClearOverride={() => {}} />);
    const range = () => view.querySelector('.note-pager .mono')!.textContent;
    const pages = [range()];
    act(() => button(view, 'Next notes').click());
    pages.push(range()!);
    act(() => button(view, 'Next notes').click());
    pages.push(range()!);
    expect(pages).toEqual(['1–50 of 120', '51–100 of 120', '101–120 of 120']);
    // Fifty rows of buttons take jsdom a while when the whole suite shares the machine.
  });

  it('marks split parts and sets a target through the override editor', () => {
    const analysed = [sungNote('n1', 0, 1, 60.3), sungNote('n2', 1, 2, 62)];
    const notes: SungNote[] = [analysed[0]!, sungNote('n2:a', 1, 1.5, 62), sungNote('n2:b', 1.5, 2, 62)];
    const onOverride = vi.fn();
    const view = render(
      <NotesTable notes={notes} numbers={noteNumbers(analysed)} resetKey="a" editing={EDITING} onOverride={onOverride} onClearOverride={() => {}} />,
    );
    const rows = Array.from(view.querySelectorAll('tbody tr'));
    expect(rows.map((row) => [row.querySelector('.note-label')!.textContent, row.getAttribute('data-split')])).toEqual([
      ['1', null], ['2a', 'true'], ['2b', 'true'],
    ]);
    act(() => button(rows[0]!, 'Override…').click());
    const select = view.querySelector<HTMLSelectElement>('#override-n1')!;
    expect(document.activeElement).toBe(select);
    expect(select.value).toBe('60');
    act(() => button(view, 'Set').click());
    expect(onOverride).toHaveBeenCalledWith({ mode: 'target', noteId: 'n1', midi: 60 });
    expect(view.querySelector('.override-editor')).toBeNull();
  });

  it('starts the editor at the middle candidate when there is no suggestion', () => {
    expect(firstChoice({ ...sungNote('a', 0, 1, 60.3), suggestedMidi: null })).toBe(61);
  });
});

/** A pointer event as the browser sends it; jsdom has no PointerEvent of its own. */
function pointer(target: Element, type: string, init: { clientY?: number; shiftKey?: boolean } = {}) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
  Object.assign(event, { pointerId: 1, isPrimary: true });
  act(() => void target.dispatchEvent(event));
}

function lane(props: Partial<Parameters<typeof NoteVolumeLane>[0]> = {}) {
  const notes = [sungNote('a', 0, 1), sungNote('b', 1, 2), sungNote('c', 2, 3)];
  const levels = notes.map((note) => ({ noteId: note.id, rmsDbfs: -20, peakDbfs: -6 }));
  const gains: NoteGain[] = [{ noteId: 'a', gainDb: -2 }, { noteId: 'c', gainDb: 11 }];
  const onPreview = vi.fn();
  const onCommit = vi.fn();
  const view = render(
    <NoteVolumeLane
      notes={notes}
      gains={gains}
      levels={levels}
      levelsError={null}
      start={0}
      span={3}
      enabled
      selectedIds={['a', 'b', 'c']}
      onSelect={() => {}}
      onPreview={onPreview}
      onCommit={onCommit}
      {...props}
    />,
  );
  const knob = (id: string) => view.querySelector<HTMLElement>(`.lane-knob[data-note-id="${id}"]`)!;
  return { view, knob, onPreview, onCommit };
}

describe('NoteVolumeLane', () => {
  it('drags a group of −2, 0 and +11 dB up 30 px to −1, +1 and +12, and commits one batch', () => {
    const { view, knob, onPreview, onCommit } = lane();
    pointer(knob('b'), 'pointerdown', { clientY: 100 });
    pointer(knob('b'), 'pointermove', { clientY: 70 });
    const raised = [{ noteId: 'a', gainDb: -1 }, { noteId: 'b', gainDb: 1 }, { noteId: 'c', gainDb: 12 }];
    expect(onPreview).toHaveBeenLastCalledWith(raised);
    expect(view.querySelector('.lane-status')!.textContent).toBe('3 notes · +1.0 dB change');
    pointer(knob('b'), 'pointermove', { clientY: 30 });
    expect(onPreview).toHaveBeenCalledTimes(1);
    pointer(knob('b'), 'pointerup', { clientY: 30 });
    expect(onCommit.mock.calls).toEqual([[raised]]);
    expect(onPreview).toHaveBeenLastCalledWith(null);
  });

  const cancels: [string, (knob: HTMLElement) => void][] = [
    ['Escape', (knob) => act(() => void knob.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })))],
    ['the window losing focus', () => act(() => void window.dispatchEvent(new Event('blur')))],
    ['an undo’s cancel-gesture', () => act(() => void window.dispatchEvent(new Event(CANCEL_GESTURE)))],
    ['a pointer cancel', (knob) => pointer(knob, 'pointercancel')],
  ];
  it.each(cancels)('commits nothing when %s cancels the drag, and clears the preview', (_name, cancel) => {
    const { knob, onPreview, onCommit } = lane();
    pointer(knob('a'), 'pointerdown', { clientY: 100 });
    pointer(knob('a'), 'pointermove', { clientY: 80 });
    cancel(knob('a'));
    pointer(knob('a'), 'pointerup', { clientY: 60 });
    expect(onCommit).not.toHaveBeenCalled();
    expect(onPreview).toHaveBeenLastCalledWith(null);
  });

  it('commits nothing for a drag that ends where it started, and keys commit at once', () => {
    const { knob, onPreview, onCommit } = lane({ selectedIds: ['b'] });
    pointer(knob('b'), 'pointerdown', { clientY: 100 });
    pointer(knob('b'), 'pointermove', { clientY: 90 });
    pointer(knob('b'), 'pointerup', { clientY: 100 });
    expect(onCommit).not.toHaveBeenCalled();
    expect(onPreview).toHaveBeenLastCalledWith(null);
    act(() => void knob('b').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', shiftKey: true, bubbles: true })));
    act(() => void knob('b').dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true })));
    expect(onCommit.mock.calls).toEqual([[[{ noteId: 'b', gainDb: 1 }]], [[{ noteId: 'b', gainDb: 0 }]]]);
  });

  it('cannot drag a note without a source level', () => {
    const { knob, onCommit } = lane({ levels: [{ noteId: 'a', rmsDbfs: null, peakDbfs: null }] });
    expect(knob('a').title).toContain('Source level unavailable');
    pointer(knob('a'), 'pointerdown', { clientY: 100 });
    pointer(knob('a'), 'pointermove', { clientY: 50 });
    pointer(knob('a'), 'pointerup', { clientY: 50 });
    expect(onCommit).not.toHaveBeenCalled();
  });
});

describe('NoteVolumeControls', () => {
  function controls(gains: NoteGain[], ids = ['a', 'b']) {
    const onEdit = vi.fn();
    const view = render(<NoteVolumeControls ids={ids} gains={gains} levels={[]} levelsError={null} enabled onEdit={onEdit} />);
    return { view, onEdit, field: view.querySelector<HTMLInputElement>('input[aria-label="Note gain in dB"]')! };
  }
  const type = (field: HTMLInputElement, text: string, key = 'Enter') =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    });

  it('gives one slider drag one group, and a new drag a new one', () => {
    const { view, onEdit } = controls([]);
    const slider = view.querySelector<HTMLInputElement>('input[type="range"]')!;
    const move = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(slider, value);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
    pointer(slider, 'pointerdown');
    move('1');
    move('2');
    pointer(slider, 'pointerup');
    pointer(slider, 'pointerdown');
    move('3');
    const groups = onEdit.mock.calls.map(([operation]) => operation.group);
    expect(groups[0]).toMatch(/^volume:.+:1$/);
    expect(groups).toEqual([groups[0], groups[0], groups[0]!.replace(/1$/, '2')]);
  });

  it('takes a typed gain within ±12 dB and restores anything else', () => {
    const { onEdit, field } = controls([{ noteId: 'a', gainDb: -3 }]);
    expect([field.value, field.placeholder]).toEqual(['', 'Mixed']);
    type(field, '13');
    type(field, 'loud');
    expect(onEdit).not.toHaveBeenCalled();
    expect(field.value).toBe('');
    type(field, '-4.5');
    expect(onEdit).toHaveBeenCalledWith({ kind: 'volume', ids: ['a', 'b'], gainDb: -4.5 });
  });
});

describe('NotesPanel', () => {
  it('keeps the note chooser and its options while editing is held, only hiding it', () => {
    const notes = notesOf(3);
    const onSelect = vi.fn();
    let hold: (held: boolean) => void = () => {};
    function Harness() {
      const [held, setHeld] = useState(false);
      hold = setHeld;
      return (
        <NotesPanel
          notes={notes}
          numbers={noteNumbers(notes)}
          resetKey={null}
          editing={{ enabled: !held, overrides: [] }}
          selectedIds={[]}
          gains={undefined}
          levels={[]}
          levelsError={null}
          onSelect={onSelect}
          onEdit={() => {}}
          onOverride={() => {}}
          onClearOverride={() => {}}
        />
      );
    }
    const view = render(<Harness />);
    const chooser = () => view.querySelector<HTMLSelectElement>('#notes-panel-chooser')!;
    const field = () => chooser().closest<HTMLElement>('.field')!;
    const hint = () => view.querySelector('.inspector-note');
    const select = chooser();
    const options = Array.from(select.options);
    expect(options.map((option) => option.value)).toEqual(['', 'n1', 'n2', 'n3']);
    expect(field().hidden).toBe(false);
    expect(hint()).not.toBeNull();

    act(() => hold(true));
    expect(chooser()).toBe(select);
    expect(field().hidden).toBe(true);
    expect(hint()).toBeNull();

    act(() => hold(false));
    expect(chooser()).toBe(select);
    expect(Array.from(chooser().options)).toEqual(options);
    expect(field().hidden).toBe(false);
    expect(hint()).not.toBeNull();

    act(() => {
      select.value = 'n2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(onSelect).toHaveBeenCalledWith('n2');
  });
});
