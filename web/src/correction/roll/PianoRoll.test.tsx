// @vitest-environment jsdom
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AudioMetadata, PitchAnalysis } from '../../domain/audio';
import { DEFAULT_METER } from '../../domain/barGrid';
import { CANCEL_GESTURE } from '../../domain/pageEvents';
import { act } from '../../testing/render';
import { sungNote } from '../../testing/records';
import { NotesPanel } from '../NotesPanel';
import { readFollow } from './follow';
import {
  PianoRoll,
  type PianoRollEdit,
  type PianoRollHarmony,
  type PianoRollProps,
  type PianoRollTransport,
  type PianoRollView,
} from './PianoRoll';

// jsdom lays nothing out and has neither a canvas nor a size observer: the plot is given a fixed
// box, 1000 px for the 4 s song and 20 px a lane (bounds 58 to 66 for these notes).
const PLOT = { left: 0, top: 0, width: 1000, height: 180 };
const playheadCalls: string[] = [];

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe() {
      this.callback([], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  HTMLCanvasElement.prototype.getContext = function getContext() {
    return {
      clearRect: () => playheadCalls.push('clear'),
      fillRect: (x: number) => playheadCalls.push(`line ${x}`),
      beginPath: () => {},
      moveTo: () => {},
      lineTo: () => {},
      closePath: () => {},
      fill: () => {},
      fillStyle: '',
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext;
  const box = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function getBoundingClientRect(this: Element) {
    if (this.classList.contains('roll-plot') || this.classList.contains('roll-playhead')) {
      return { ...PLOT, x: 0, y: 0, right: PLOT.width, bottom: PLOT.height, toJSON: () => PLOT } as DOMRect;
    }
    return box.call(this);
  };
  Element.prototype.setPointerCapture ??= () => {};
  // The note menu's floating layer listens to the visual viewport, which jsdom lacks.
  (globalThis as { visualViewport?: VisualViewport | null }).visualViewport ??= null;
});

const AUDIO: AudioMetadata = {
  assetId: 'asset-1', fileName: 'take.wav', format: 'wav', durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16,
};
const ANALYSIS: PitchAnalysis = {
  analysisId: 'analysis-1', assetId: 'asset-1', frames: [], keyCandidates: [], warnings: [],
  notes: [sungNote('n1', 0, 1, 60), sungNote('n2', 1.2, 2.2, 62), sungNote('n3', 2.4, 3.4, 64)],
};

let root: Root | null = null;
let container: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  container = null;
  root = null;
  playheadCalls.length = 0;
});

/** Every input of the roll in one record, as a test writes it; `roll` hands them over in groups. */
type RollInputs = PianoRollView & PianoRollEdit & PianoRollHarmony & PianoRollTransport;

const GROUPS: Record<'view' | 'harmony' | 'transport', readonly (keyof RollInputs)[]> = {
  view: [
    'analysis', 'render', 'renderedSettings', 'audioDuration', 'musicalKey', 'noteNumbers', 'noteLevels', 'noteLevelsError', 'beatGrid',
    'barOffsetBeats', 'savedView', 'compact', 'notePanel', 'vocalWaveform', 'trackOverview', 'songLanes', 'onViewChange',
  ],
  harmony: ['harmonyChordNotes', 'harmonyHoldNotes', 'harmonyChordAvailable', 'harmonyHoldAvailable', 'onHarmonyChordNotes', 'onHarmonyHoldNotes'],
  transport: ['positionSeconds', 'playing', 'auditioning', 'currentPosition', 'loopRange', 'onSeek', 'onLoopRange'],
};

/** The roll's four groups of `inputs`; a field named in no other group is an edit. */
function grouped(inputs: RollInputs): PianoRollProps {
  const groups: Record<string, Record<string, unknown>> = { view: {}, edit: {}, harmony: {}, transport: {} };
  for (const [key, value] of Object.entries(inputs)) {
    const group = (Object.keys(GROUPS) as (keyof typeof GROUPS)[]).find((name) => GROUPS[name].includes(key as keyof RollInputs)) ?? 'edit';
    groups[group]![key] = value;
  }
  return groups as unknown as PianoRollProps;
}

function roll(overrides: Partial<RollInputs> = {}) {
  const props: RollInputs = {
    analysis: { kind: 'ready', audio: AUDIO, analysis: ANALYSIS },
    render: { kind: 'none' },
    editing: { enabled: true, overrides: [], canUndo: false, canRedo: false },
    positionSeconds: 0,
    playing: false,
    loopRange: null,
    onSeek: vi.fn(),
    onOverride: vi.fn(),
    onTiming: vi.fn(),
    onSplit: vi.fn(() => true),
    onMerge: vi.fn(() => true),
    onDragCommit: vi.fn(),
    onDragStart: vi.fn(),
    ...overrides,
  };
  container ??= document.body.appendChild(document.createElement('div'));
  root ??= createRoot(container);
  act(() => root!.render(<PianoRoll {...grouped(props)} />));
  return props;
}

function pointer(type: string, target: Element, clientX: number, clientY: number) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, clientY, button: 0 });
  Object.defineProperties(event, { pointerId: { value: 1 }, isPrimary: { value: true } });
  act(() => {
    target.dispatchEvent(event);
  });
}

/** Presses on a note's group, moves through the given offsets and releases. */
function drag(noteId: string, time: number, midi: number, moves: [number, number][]) {
  const group = document.querySelector(`g[data-note-id="${noteId}"]`)!;
  const x = (time / 4) * PLOT.width;
  const y = (66 + 0.5 - midi) * 20;
  pointer('pointerdown', group, x, y);
  for (const [dx, dy] of moves) pointer('pointermove', group, x + dx, y + dy);
  const [dx, dy] = moves[moves.length - 1] ?? [0, 0];
  pointer('pointerup', group, x + dx, y + dy);
}

function key(name: string) {
  act(() => {
    document.querySelector('.roll-plot')!.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
  });
}

const status = () => document.querySelector('.piano-roll-status')!.textContent;

describe('PianoRoll', () => {
  it('takes a 3 px wiggle on a note as a click: selects it and seeks, no edit', () => {
    const props = roll();
    drag('n2', 1.5, 62, [[3, 2], [1, -2]]);
    expect(props.onSeek).toHaveBeenCalledWith(1.504);
    expect(props.onDragCommit).not.toHaveBeenCalled();
    expect(props.onDragStart).not.toHaveBeenCalled();
    expect(document.querySelector('g[data-note-id="n2"]')!.getAttribute('data-note-selected')).toBe('true');
    expect(status()).toBe('');
  });

  it('drags a note up two lanes to a target', () => {
    const props = roll();
    drag('n3', 2.9, 64, [[0, -20], [0, -40]]);
    expect(props.onDragStart).toHaveBeenCalledTimes(1);
    expect(props.onDragCommit).toHaveBeenCalledWith({ kind: 'pitch', override: { noteId: 'n3', mode: 'target', midi: 66 } });
    expect(status()).toBe('Target F#4.');
  });

  it('says so when a drag cannot move the note', () => {
    const props = roll();
    // Two semitones above the sung pitch is the limit.
    drag('n3', 2.9, 64, [[0, -20], [0, -200]]);
    expect(props.onDragCommit).toHaveBeenLastCalledWith({ kind: 'pitch', override: { noteId: 'n3', mode: 'target', midi: 66 } });
    // The first note cannot start before the recording.
    drag('n1', 0.5, 60, [[-10, 0]]);
    expect(status()).toBe('At the available movement limit.');
  });

  it.each([
    ['an undo\'s cancel-gesture', CANCEL_GESTURE],
    ['the window losing focus', 'blur'],
  ])('drops a drag in progress on %s: the note goes back and its release commits nothing', (_name, type) => {
    const props = roll();
    const group = document.querySelector('g[data-note-id="n3"]')!;
    const y = (66 + 0.5 - 64) * 20;
    pointer('pointerdown', group, 725, y);
    pointer('pointermove', group, 725, y - 40);
    expect(props.onDragStart).toHaveBeenCalledTimes(1);
    expect(document.querySelector('g[data-note-id="n3"] .note-drag-target')).not.toBeNull();
    act(() => void window.dispatchEvent(new Event(type)));
    expect(document.querySelector('g[data-note-id="n3"] .note-drag-target')).toBeNull();
    pointer('pointermove', group, 725, y - 60);
    pointer('pointerup', group, 725, y - 60);
    expect(props.onDragCommit).not.toHaveBeenCalled();
    expect(props.onSeek).not.toHaveBeenCalled();
  });

  it('refuses S 30 ms into a note and splits mid-note with the parts\' labels', () => {
    const props = roll();
    drag('n3', 2.43, 64, [[0, 0]]);
    roll({ ...props, positionSeconds: 2.43 });
    key('s');
    expect(props.onSplit).not.toHaveBeenCalled();
    roll({ ...props, positionSeconds: 2.9 });
    key('s');
    expect(props.onSplit).toHaveBeenCalledWith('n3', 2.9);
    expect(status()).toBe('Split into 3a and 3b at 00:02.900. The full track updates when correction is applied.');
  });

  it('never splits a merged note and never acts on S with a modifier', () => {
    const merged: PitchAnalysis = { ...ANALYSIS, notes: [sungNote('n1+n2', 0, 2.2, 61), ANALYSIS.notes[2]!] };
    const props = roll({ analysis: { kind: 'ready', audio: AUDIO, analysis: merged }, positionSeconds: 1 });
    drag('n1+n2', 1, 61, [[0, 0]]);
    key('s');
    expect(props.onSplit).not.toHaveBeenCalled();
    drag('n3', 2.9, 64, [[0, 0]]);
    roll({ ...props, positionSeconds: 2.9 });
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }));
    });
    expect(props.onSplit).not.toHaveBeenCalled();
  });

  it('hands the lane the shown time span, and the new one after a zoom', () => {
    const lane = vi.fn((view: { start: number; span: number }) => <p className="test-lane">{`${view.start}+${view.span}`}</p>);
    roll({ lane, savedView: { time: { start: 1, span: 2 }, pitch: null, original: true, corrected: true, ruler: 'time', meter: DEFAULT_METER, shortBars: [], barOffsetBeats: 0 } });
    expect(document.querySelector('.test-lane')!.textContent).toBe('1+2');
    act(() => {
      document.querySelector<HTMLButtonElement>('button[aria-label="Zoom time out"]')!.click();
    });
    expect(document.querySelector('.test-lane')!.textContent).toBe('0+4');
  });

  it('is drawn again only when one of its groups is a new object', () => {
    const lane = vi.fn(() => null);
    const groups = grouped({ ...roll({ lane }) });
    act(() => root!.render(<PianoRoll {...groups} />));
    const drawn = lane.mock.calls.length;
    act(() => root!.render(<PianoRoll {...groups} />));
    expect(lane).toHaveBeenCalledTimes(drawn);
    act(() => root!.render(<PianoRoll {...groups} transport={{ ...groups.transport, positionSeconds: 1 }} />));
    expect(lane.mock.calls.length).toBeGreaterThan(drawn);
  });

  it('draws the playhead while stopped at the position in view', () => {
    roll({ positionSeconds: 1 });
    expect(playheadCalls.slice(-2)).toEqual(['clear', 'line 250']);
  });

  // Following on (the default), a 2 s view of the 4 s song, and the playhead at 1.9 s while it plays.
  it.each([
    ['the song plays: the view is centred on the playhead', false, 'from 00:00.900 to 00:02.900', 'line 500'],
    ['a note audition plays: the view stays on the edited note', true, 'from 00:00.000 to 00:02.000', 'line 950'],
  ])('%s', async (_name, auditioning, range, line) => {
    roll({
      playing: true,
      auditioning,
      currentPosition: () => 1.9,
      savedView: { time: { start: 0, span: 2 }, pitch: null, original: true, corrected: true, ruler: 'time', meter: DEFAULT_METER, shortBars: [], barOffsetBeats: 0 },
    });
    const timeline = () => document.querySelector('[aria-label^="Pitch timeline"]')!.getAttribute('aria-label')!;
    await act(async () => void (await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))));
    expect(timeline()).toContain(range);
    expect(playheadCalls.at(-1)).toBe(line);
  });

  it('paints a new playhead canvas once its size observer has measured it, never measuring it in the commit that made it', () => {
    // The browser reports a new element's size after the frame's layout, not inside the commit.
    const Immediate = globalThis.ResizeObserver;
    const pending: (() => void)[] = [];
    globalThis.ResizeObserver = class {
      constructor(private readonly callback: ResizeObserverCallback) {}
      observe() {
        pending.push(() => this.callback([], this as unknown as ResizeObserver));
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    const measured = vi.spyOn(Element.prototype, 'getBoundingClientRect');
    const playheadMeasures = () => measured.mock.contexts.filter((element) => (element as Element).classList.contains('roll-playhead')).length;
    try {
      roll({ positionSeconds: 1 });
      expect(playheadMeasures()).toBe(0);
      expect(playheadCalls).toEqual([]);
      act(() => pending.splice(0).forEach((report) => report()));
      expect(playheadCalls.slice(-2)).toEqual(['clear', 'line 250']);
    } finally {
      measured.mockRestore();
      globalThis.ResizeObserver = Immediate;
    }
  });

  it('leaves the stopped playhead alone when a render moves nothing it shows, and draws it again when one does', () => {
    roll({ positionSeconds: 1 });
    const drawn = playheadCalls.length;
    roll({ positionSeconds: 1, editing: { enabled: false, overrides: [], canUndo: true, canRedo: false } });
    expect(playheadCalls).toHaveLength(drawn);
    roll({ positionSeconds: 2 });
    expect(playheadCalls.slice(drawn)).toEqual(['clear', 'line 500']);
  });
});

describe('PianoRoll song markers', () => {
  it('puts the shown markers on the ruler and across the lanes; a flag\'s press is its own', () => {
    const onMarkers = vi.fn();
    const props = roll({ markers: [{ id: 'a', label: 'Verse', seconds: 1 }, { id: 'b', label: 'Outro', seconds: 9 }], onMarkers });
    const flag = document.querySelector<HTMLButtonElement>('.roll-ruler button[aria-label="Marker Verse at 00:01.000"]')!;
    expect(document.querySelectorAll('.roll-ruler .roll-marker-flag')).toHaveLength(1);
    expect(Array.from(document.querySelectorAll<HTMLElement>('.roll-plot .marker-line'), (line) => line.style.left)).toEqual(['25%']);
    pointer('pointerdown', flag, 250, 5);
    pointer('pointerup', flag, 250, 5);
    act(() => flag.click());
    expect(props.onSeek).toHaveBeenCalledTimes(1);
    expect(props.onSeek).toHaveBeenCalledWith(1);
    act(() => {
      flag.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: true, bubbles: true }));
    });
    expect(onMarkers).toHaveBeenCalledWith([{ id: 'a', label: 'Verse', seconds: 2 }, { id: 'b', label: 'Outro', seconds: 9 }]);
  });
});

describe('PianoRoll in compact form', () => {
  it('draws a host\'s own notes content into its panel', () => {
    const panel = document.body.appendChild(document.createElement('aside'));
    roll({ compact: true, notePanel: panel, notesContent: <p className="host-notes" /> });
    expect(panel.querySelector('.host-notes')).not.toBeNull();
    panel.remove();
  });

  it('fills the host panel with the inspector of the note it selects, and selects what the inspector picks', () => {
    const panel = document.body.appendChild(document.createElement('aside'));
    const onOverride = vi.fn();
    const onClearOverride = vi.fn();
    roll({ compact: true, notePanel: panel, onOverride, onClearOverride });
    expect(panel.textContent).toContain('Select a note in the piano roll or list.');
    drag('n2', 1.5, 62, [[0, 0]]);
    expect(panel.querySelector('.note-facts')!.textContent).toContain('00:01.200');
    const decision = panel.querySelector<HTMLSelectElement>('#inspector-decision')!;
    act(() => {
      decision.value = 'unchanged';
      decision.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(onOverride).toHaveBeenCalledWith({ noteId: 'n2', mode: 'unchanged' });
    const chooser = panel.querySelector<HTMLSelectElement>('#inspector-note-select')!;
    act(() => {
      chooser.value = 'n3';
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(document.querySelector('g[data-note-id="n3"]')!.getAttribute('data-note-selected')).toBe('true');
    expect(document.querySelector('g[data-note-id="n2"]')!.getAttribute('data-note-selected')).not.toBe('true');
    panel.remove();
  });

  it('draws the full notes panel into the host outside compact form', () => {
    const panel = document.body.appendChild(document.createElement('aside'));
    roll({ notePanel: panel, notesContent: <p className="full-notes" /> });
    expect(panel.querySelector('.full-notes')).not.toBeNull();
    expect(panel.querySelector('.note-inspector')).toBeNull();
    panel.remove();
  });

  // The full notes panel steps aside for a note's menu, kept in the page (a long song's chooser and
  // table are not built again); the compact inspector stays beside the menu.
  it.each([
    ['the full notes panel', '#notes-panel-chooser', true, false],
    ['the compact inspector', '#inspector-note-select', false, true],
  ] as const)('keeps %s (%s) in its panel, hidden while a note’s menu is open: %s', (_name, selector, hides, compact) => {
    const panel = document.body.appendChild(document.createElement('aside'));
    const notesContent = compact ? undefined : (
      <NotesPanel
        notes={ANALYSIS.notes}
        numbers={new Map()}
        resetKey="analysis-1"
        editing={{ enabled: true, overrides: [] }}
        selectedIds={[]}
        gains={[]}
        levels={[]}
        levelsError={null}
        onSelect={vi.fn()}
        onEdit={vi.fn()}
        onOverride={vi.fn()}
        onClearOverride={vi.fn()}
      />
    );
    roll({ compact, notePanel: panel, notesContent, onSelectionEdit: vi.fn() });
    const hidden = () => panel.querySelector(selector)!.closest('[hidden]') !== null;
    expect(hidden()).toBe(false);
    openMenu('n2');
    expect(document.querySelector('.note-popup')).not.toBeNull();
    expect(hidden()).toBe(hides);
    act(() => document.querySelector<HTMLButtonElement>('button[aria-label="Close note controls"]')!.click());
    expect(document.querySelector('.note-popup')).toBeNull();
    expect(hidden()).toBe(false);
    panel.remove();
  });
});

/** Opens the note menu on a note, as a right click does. */
function openMenu(noteId: string) {
  act(() => {
    document.querySelector(`g[data-note-id="${noteId}"]`)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  });
}

const harmonySwitch = (label: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('.note-popup button[role="switch"]')).find(
    (button) => document.getElementById(button.getAttribute('aria-labelledby')!)!.textContent === label,
  );

describe('PianoRoll harmony marking', () => {
  const marking = (overrides: Partial<RollInputs> = {}) =>
    roll({ onHarmonyChordNotes: vi.fn(), onHarmonyHoldNotes: vi.fn(), harmonyChordAvailable: true, harmonyHoldAvailable: true, ...overrides });

  it('toggles the menu note into either list, checked from the lists it is in', () => {
    const props = marking({ harmonyHoldNotes: ['n2'] });
    openMenu('n2');
    expect(harmonySwitch('Keep the note before')!.getAttribute('aria-checked')).toBe('true');
    expect(harmonySwitch('Harmony on the chord')!.getAttribute('aria-checked')).toBe('false');
    act(() => harmonySwitch('Harmony on the chord')!.click());
    expect(props.onHarmonyChordNotes).toHaveBeenCalledWith(['n2'], true);
    act(() => harmonySwitch('Keep the note before')!.click());
    expect(props.onHarmonyHoldNotes).toHaveBeenCalledWith(['n2'], false);
  });

  it.each([
    ['no voices', { harmonyChordAvailable: undefined, harmonyHoldAvailable: false }, null, null],
    ['imported voices only, with chords', { harmonyHoldAvailable: false }, 'enabled', null],
    ['a lead voice without chords', { harmonyChordAvailable: false }, 'disabled', 'enabled'],
    ['editing off', { editing: { enabled: false, overrides: [], canUndo: false, canRedo: false } }, 'disabled', 'disabled'],
  ] as const)('offers the choices that apply: %s', (_label, overrides, chord, hold) => {
    marking(overrides);
    openMenu('n1');
    const state = (button: HTMLButtonElement | undefined) => (button === undefined ? null : button.disabled ? 'disabled' : 'enabled');
    expect(state(harmonySwitch('Harmony on the chord'))).toBe(chord);
    expect(state(harmonySwitch('Keep the note before'))).toBe(hold);
    expect(document.querySelector('.note-popup section[aria-label="Harmony"]') !== null).toBe(chord !== null || hold !== null);
  });

  it('says why the chord choice waits for chords', () => {
    marking({ harmonyChordAvailable: false });
    openMenu('n1');
    expect(document.querySelector('.note-popup section[aria-label="Harmony"]')!.textContent).toContain(
      "Needs the song's chords, detected from the instrumental.",
    );
  });

  it('marks the notes in offered lists only', () => {
    const lists = { harmonyChordNotes: ['n1'], harmonyHoldNotes: ['n3'] };
    marking(lists);
    const mark = (id: string) => document.querySelector(`g[data-note-id="${id}"]`)!.getAttribute('data-harmony');
    expect([mark('n1'), mark('n2'), mark('n3')]).toEqual(['chord', null, 'hold']);
    expect(document.querySelectorAll('.note-harmony-mark')).toHaveLength(2);
    marking({ ...lists, harmonyHoldAvailable: false });
    expect([mark('n1'), mark('n3')]).toEqual(['chord', null]);
  });
});

describe('follow playhead storage', () => {
  it('counts unreadable storage as on', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readFollow()).toBe(true);
    spy.mockRestore();
    localStorage.setItem('varelune.followPlayhead', 'off');
    expect(readFollow()).toBe(false);
    localStorage.removeItem('varelune.followPlayhead');
  });
});
