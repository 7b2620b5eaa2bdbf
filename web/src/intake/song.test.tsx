// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { SongMarker, TuningSettings } from '../domain/audio';
import type { AlignmentResult } from '../domain/backing/alignment';
import { DEFAULT_METER } from '../domain/barGrid';
import { act, render } from '../testing/render';
import type { AlignmentJob } from '../tracks/backingJobs';
import { AutoAlignPanel } from './AutoAlignPanel';
import { ChordsLane } from './ChordsLane';
import { MarkerBar } from './MarkerBar';
import { MeterPopup } from './MeterPopup';
import { SongLanes } from './SongStrip';
import type { SongView } from './songState';
import { MarkerLines } from '../song/MarkerLines';

// The Markers menu is a floating layer: jsdom has no layout for it to watch, and every box is in view.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;
(globalThis as { visualViewport?: VisualViewport | null }).visualViewport ??= null;

beforeAll(() => {
  Element.prototype.getBoundingClientRect = () => new DOMRect(20, 20, 40, 20);
  Element.prototype.getClientRects = () => [new DOMRect(20, 20, 40, 20)] as unknown as DOMRectList;
  HTMLDialogElement.prototype.showModal ??= function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close ??= function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
});

const button = (name: string) =>
  Array.from(document.querySelectorAll('button')).find(
    (element) => element.getAttribute('aria-label') === name || element.textContent?.trim() === name,
  )!;

function type(input: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('MarkerBar', () => {
  const markers: SongMarker[] = [{ id: 'a', label: 'Verse', seconds: 2 }];

  it('keeps the editor open with the message for a position beyond the song, then saves a trimmed name in order', () => {
    const onChange = vi.fn();
    render(<MarkerBar markers={markers} duration={10} start={0} span={10} enabled currentPosition={() => 1} onChange={onChange} onSeek={() => {}} />);
    act(() => button('Markers (1)').click());
    act(() => button('Add marker').click());
    const [name, position] = Array.from(document.querySelectorAll<HTMLInputElement>('.marker-editor input'));
    type(name!, '  Intro ');
    type(position!, '11');
    act(() => button('Save marker').click());
    expect(document.querySelector('.marker-editor')?.textContent).toContain('Enter a name and a time within the song.');
    expect(onChange).not.toHaveBeenCalled();
    type(position!, '1');
    act(() => button('Save marker').click());
    const saved = onChange.mock.calls[0]![0] as SongMarker[];
    expect(saved.map((marker) => [marker.label, marker.seconds])).toEqual([['Intro', 1], ['Verse', 2]]);
  });

  it('seeks on a click of a flag', () => {
    const onSeek = vi.fn();
    const many = Array.from({ length: 3 }, (_, i) => ({ id: `m${i}`, label: 'x', seconds: 1 }));
    render(<MarkerBar markers={many} duration={10} start={0} span={10} enabled currentPosition={() => 0} onChange={() => {}} onSeek={onSeek} />);
    act(() => button('Jump to x at 00:01.000').click());
    expect(onSeek).toHaveBeenCalledWith(1);
  });

  it('lists every marker in the Markers menu, shown in the given toolbar: a row seeks, Edit opens the editor', () => {
    const onSeek = vi.fn();
    const host = document.createElement('div');
    document.body.append(host);
    const list: SongMarker[] = [{ id: 'b', label: 'Chorus', seconds: 65.25 }, ...markers];
    render(<MarkerBar markers={list} duration={90} start={0} span={90} enabled currentPosition={() => 0} onChange={() => {}} onSeek={onSeek} toolbarHost={host} />);
    expect(host.querySelector('button')!.getAttribute('aria-label')).toBe('Markers (2)');
    act(() => button('Markers (2)').click());
    const rows = Array.from(document.querySelectorAll('.markers-menu-row'), (row) => Array.from(row.querySelectorAll('button'), (b) => b.textContent));
    expect(rows).toEqual([['00:02.000 · Verse', 'Edit'], ['01:05.250 · Chorus', 'Edit']]);
    act(() => button('01:05.250 · Chorus').click());
    expect(onSeek).toHaveBeenCalledWith(65.25);
    act(() => button('Edit Chorus').click());
    expect(document.querySelector('.marker-editor h2')?.textContent).toBe('Edit marker');
    host.remove();
  });

  it('shows the hint in an empty Markers menu', () => {
    render(<MarkerBar markers={[]} duration={10} start={0} span={10} enabled currentPosition={() => 0} onChange={() => {}} onSeek={() => {}} />);
    act(() => button('Markers (0)').click());
    expect(document.querySelector('.markers-menu-hint')?.textContent).toBe('Add a marker at the playhead to name a verse, chorus or passage.');
    expect(button('Previous marker').disabled).toBe(true);
  });
});

describe('MarkerLines', () => {
  it('draws a line for each marker inside the shown span only', () => {
    const markers: SongMarker[] = [
      { id: 'a', label: 'Verse', seconds: 2 },
      { id: 'b', label: 'Chorus', seconds: 12 },
    ];
    const view = render(<MarkerLines markers={markers} start={0} span={10} />);
    const lines = Array.from(view.querySelectorAll<HTMLElement>('.marker-line'));
    expect(lines.map((line) => line.style.left)).toEqual(['20%']);
  });
});

describe('MeterPopup', () => {
  it('warns before dropping short bars that no longer fit, and moves bar one by beats', () => {
    const onChange = vi.fn();
    const onBarOffset = vi.fn();
    render(
      <MeterPopup meter={DEFAULT_METER} shortBars={[{ bar: 5, numerator: 3, denominator: 4 }]} bpm={120} origin={1.5}
        currentPosition={() => 3} barOffsetBeats={128} onBarOffset={onBarOffset} onChange={onChange} />,
    );
    act(() => button('Meter 4/4').click());
    expect(document.body.textContent).toContain('Bar 1: 1.50 s');
    expect(button('Start bar one a beat later').disabled).toBe(true);
    act(() => button('Start bar one a beat earlier').click());
    expect(onBarOffset).toHaveBeenCalledWith(127);
    const numerator = document.querySelector<HTMLSelectElement>('#song-meter-num')!;
    act(() => {
      numerator.value = '3';
      numerator.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(document.body.textContent).toContain('Applying resets 1 short bar that no longer fits.');
    act(() => button('Apply meter').click());
    expect(onChange).toHaveBeenCalledWith({ meter: { numerator: 3, denominator: 4 }, shortBars: [] });
  });
});

describe('AutoAlignPanel and ChordsLane', () => {
  const result: AlignmentResult = {
    offset: 1.25, reliable: true, score: 0.5, margin: 0.1, agreement: 0.75, uncertainty: 0.04, reason: 'matched',
    sections: [0, 1, 2, 3].map(() => ({ offset: 1.25, score: 0.5 })),
  };
  const job = (change: Partial<AlignmentJob>): AlignmentJob => ({ status: 'done', result, detect: () => {}, cancel: () => {}, ...change });

  it.each([
    [job({}), 0, 'instrumental 1250 ms later · 3/4 sections agree'],
    [job({}), 1.25, 'instrumental 1250 ms later · 3/4 sections agree · set'],
    [job({ result: { ...result, reliable: false, reason: 'short' } }), 0, 'No reliable match · Needs at least 12 s of shared music.'],
    [job({ status: 'error', result: null }), 0, 'Could not finish · timing unchanged'],
  ])('reads %#', (state, offset, text) => {
    render(<AutoAlignPanel job={state} offset={offset} enabled preview={null} onListen={() => {}} onKeep={() => {}} onRevert={() => {}} />);
    expect(document.querySelector('.auto-align [role="status"]')?.textContent).toBe(text);
  });

  it('shows chords on the shown timeline with numerals and marks unsure ones', () => {
    render(
      <ChordsLane chords={[{ start: 10, end: 12, root: 10, quality: 'maj', confidence: 0.2 }, { start: 12, end: 14, root: 5, quality: 'maj' }]}
        start={0} span={20} songKey={{ tonic: 'F', scale: 'major' }} status="idle" enabled onDetect={() => {}} />,
    );
    const labels = Array.from(document.querySelectorAll('.chord-block')).map((block) => block.getAttribute('aria-label'));
    expect(labels).toEqual(['Bb IV, 00:10.000 to 00:12.000, worth checking', 'F I, 00:12.000 to 00:14.000']);
  });

  it('quantises from the Chords menu and reports, or explains the missing tempo', () => {
    const chords = [{ start: 0.1, end: 2, root: 0, quality: 'maj' }];
    const onQuantise = vi.fn(() => 'Moved 1 of 1 chords to the nearest bar. Undo puts them back.');
    render(<ChordsLane chords={chords} start={0} span={4} songKey={null} status="idle" enabled onChange={() => {}} onDetect={() => {}} onQuantise={onQuantise} />);
    act(() => button('Chords').click());
    act(() => button('To bars').click());
    expect(onQuantise).toHaveBeenCalledWith('bar');
    expect(document.querySelector('.chords-menu [role="status"]')?.textContent).toBe('Moved 1 of 1 chords to the nearest bar. Undo puts them back.');
  });

  it('disables the units without a tempo', () => {
    const chords = [{ start: 0.1, end: 2, root: 0, quality: 'maj' }];
    render(<ChordsLane chords={chords} start={0} span={4} songKey={null} status="idle" enabled onChange={() => {}} onDetect={() => {}} />);
    act(() => button('Chords').click());
    expect(button('To beats').disabled).toBe(true);
    expect(document.querySelector('.chords-menu')?.textContent).toContain('Needs the song’s tempo.');
  });
});

describe('SongLanes', () => {
  // With a tempo and a backing loaded, a chord run still needs both recordings decoded: until then
  // the lane offers no Detect that would do nothing.
  it.each([
    ['the recordings still decode', false],
    ['detection can run', true],
  ])('offers Detect in the chords lane only when %s', (_name, canDetectChords) => {
    const detectChords = vi.fn();
    const song = {
      shownChords: [], chordsStatus: 'idle', changeChords: () => {}, detectChords, quantise: undefined, beat: null,
      tempo: { bpm: 120, phase: 0 }, backing: { id: 'b-1', bytes: new Uint8Array(1) }, canDetectChords,
    } as unknown as SongView;
    render(
      <SongLanes song={song} start={0} span={10} duration={10} settings={{ markers: [] } as unknown as TuningSettings} songKey={null}
        enabled showChords currentPosition={() => 0} onSeek={() => {}} onMarkers={() => {}} />,
    );
    expect(button('Detect') !== undefined).toBe(canDetectChords);
    if (canDetectChords) {
      act(() => button('Detect').click());
      expect(detectChords).toHaveBeenCalledTimes(1);
    }
  });
});
