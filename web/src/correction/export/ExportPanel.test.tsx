// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { ExportView, RenderView } from '../../domain/session';
import { act, render } from '../../testing/render';
import { ExportPanel, type ExportPanelProps } from './ExportPanel';

const CURRENT = { kind: 'current', render: { renderId: 'render-1' } } as unknown as RenderView;

function panel(overrides: Partial<ExportPanelProps> = {}) {
  const onExport = vi.fn();
  const props: ExportPanelProps = {
    view: { kind: 'ready' }, render: CURRENT, hasAudio: true, hasBacking: false, loop: null, sampleRateHz: 44_100,
    vocalChannels: 1, harmonyVoices: 0, additionalVocals: 0, timing: null, fileName: 'take.wav', hasDialog: false, onExport, ...overrides,
  };
  const container = render(<ExportPanel {...props} />);
  const select = (label: string) => {
    const field = Array.from(container.querySelectorAll('label')).find((l) => l.textContent === label)!;
    return document.getElementById(field.htmlFor) as HTMLSelectElement | HTMLInputElement;
  };
  const change = (label: string, value: string) => act(() => {
    const element = select(label);
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!;
    setter.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
  const button = () => Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.startsWith('Export '));
  return { container, onExport, select, change, button };
}

describe('ExportPanel', () => {
  it('offers the typed destination in the lead’s folder, following the suggested name until the user edits it', () => {
    const { select, change, button, onExport } = panel({ loop: { startSeconds: 1, endSeconds: 2 }, folder: '/home/ana/takes' });
    expect(select('Destination file').value).toBe('/home/ana/takes/take-corrected.wav');
    change('Format', 'mp3-128');
    change('Range', 'loop');
    expect(select('Destination file').value).toBe('/home/ana/takes/take-corrected-loop.mp3');
    change('Destination file', '/music/mine.mp3');
    change('Format', 'mp3-320');
    expect(select('Destination file').value).toBe('/music/mine.mp3');
    act(() => button()!.click());
    expect(onExport).toHaveBeenCalledWith(
      { vocal: 'corrected', instrumental: false, effects: false, format: 'mp3-320', range: { startSeconds: 1, endSeconds: 2 } },
      '/music/mine.mp3',
    );
  });

  it('leaves the destination empty with an example path when the lead’s folder is unknown, never a bare name', () => {
    const { select, button, onExport } = panel({ folder: null });
    expect(select('Destination file').value).toBe('');
    expect(select('Destination file').getAttribute('placeholder')).toBe('/home/you/Music/take-corrected.wav');
    act(() => button()!.click());
    expect(onExport).toHaveBeenCalledWith(expect.objectContaining({ format: 'wav24' }), '');
  });

  it('asks no destination where a save dialog exists, and shows the range only with a loop', () => {
    const { container, onExport, button } = panel({ hasDialog: true });
    expect(container.textContent).not.toContain('Destination file');
    expect(container.textContent).not.toContain('Range');
    act(() => button()!.click());
    expect(onExport).toHaveBeenCalledWith(expect.objectContaining({ format: 'wav24', range: null }), null);
  });

  it('keeps the instrumental choices off without a backing track', () => {
    const { select } = panel();
    const options = Array.from((select('Content') as HTMLSelectElement).options).map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([
      ['Corrected vocal', false], ['Corrected vocal + instrumental', true], ['Original vocal (untouched)', false], ['Original vocal + instrumental', true],
    ]);
  });

  it.each([
    ['a stale render', { view: { kind: 'unavailable', reason: 'Re-render before exporting.' } as ExportView }, 'wav24', 'Re-render before exporting.'],
    ['a 96 kHz recording as MP3', { sampleRateHz: 96_000 }, 'mp3-320', 'MP3 supports up to 48 kHz; this recording is 96 kHz. Choose WAV.'],
  ] as [string, Partial<ExportPanelProps>, string, string][])('disables the button for %s and says why', (_name, change, format, note) => {
    const panelled = panel(change);
    panelled.change('Format', format);
    expect(panelled.button()!.disabled).toBe(true);
    expect(panelled.container.querySelector('.export-note')?.textContent).toBe(note);
  });

  it('shows the phase while busy, with every field disabled', () => {
    const { container, select, button } = panel({ view: { kind: 'busy', phase: 'Encoding MP3…' } });
    expect(button()).toBeUndefined();
    expect(container.querySelector('.progress')?.textContent).toContain('Encoding MP3…');
    expect(['Content', 'Format', 'Destination file'].map((label) => select(label).disabled)).toEqual([true, true, true]);
  });
});
