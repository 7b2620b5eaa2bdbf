// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { AudioMetadata } from '../domain/audio';
import type { RecordingView } from '../domain/session';
import { act, render } from '../testing/render';
import { LeadImportPanel } from './LeadImportPanel';
import { leadPanelState } from './leadPanelView';

// The help tip is a floating layer: jsdom has no layout for it to watch, and every box is in view.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;
(globalThis as { visualViewport?: VisualViewport | null }).visualViewport ??= null;
Element.prototype.getBoundingClientRect = () => new DOMRect(20, 20, 40, 20);
Element.prototype.getClientRects = () => [new DOMRect(20, 20, 40, 20)] as unknown as DOMRectList;

const audio: AudioMetadata = {
  assetId: 'a', fileName: 'take.wav', format: 'wav', durationSeconds: 65, sampleRateHz: 48000, channels: 1, bitDepth: 24,
};

const buttons = (view: HTMLElement) => Array.from(view.querySelectorAll('.panel-body button'), (button) => button.textContent);

describe('LeadImportPanel', () => {
  it.each<[string, RecordingView, boolean, string[], string[]]>([
    ['empty with a chooser', { kind: 'empty' }, true, ['Open audio…', 'By path…'],
      ['No vocal loaded', 'WAV, MP3 or M4A · up to 10 min', 'Pitch correction needs WAV.']],
    ['empty in serve mode', { kind: 'empty' }, false, ['By path…'], ['No vocal loaded']],
    ['importing', { kind: 'importing', fileName: 'take.wav', progress: null }, true, ['Cancel'],
      ['take.wav', 'Reading', 'Previous recording stays loaded if this fails.']],
    ['importing without a name', { kind: 'importing', fileName: null, progress: null }, false, ['Cancel'], ['Reading file']],
    ['ready', { kind: 'ready', audio }, true, ['Replace…', 'Replace by path…'], ['take.wav', 'Current', '1m 5.0s · 48 kHz · Mono · 24-bit WAV']],
    ['ready in serve mode', { kind: 'ready', audio }, false, ['Replace by path…'], ['take.wav']],
    ['error with the old take kept', { kind: 'error', title: 'Unsupported file', detail: 'Only WAV can be corrected.', retained: audio }, true,
      ['Choose another file…', 'By path…'], ['take.wav', 'Still loaded · 1m 5.0s · 48 kHz · Mono · 24-bit WAV', 'Unsupported file', 'Only WAV can be corrected.']],
    ['error with nothing loaded', { kind: 'error', title: 'File not found', detail: 'No file at that path.', retained: null }, false,
      ['By path…'], ['Nothing loaded', 'File not found', 'No file at that path.']],
  ])('%s', (_name, recording, chooser, labels, text) => {
    const onCancel = vi.fn();
    const view = render(
      <LeadImportPanel recording={recording} enabled onImport={chooser ? () => {} : undefined} onPathImport={() => {}} onCancel={onCancel}
        badge={<span className="chip">Current</span>} />,
    );
    expect(view.querySelector('.lead-import')!.getAttribute('data-state')).toBe(recording.kind);
    expect(buttons(view)).toEqual(labels);
    const shown = Array.from(view.querySelectorAll('.panel-body *'), (element) => element.textContent);
    for (const part of text) expect(shown).toContain(part);
    if (recording.kind === 'importing') {
      expect(view.querySelector('[role="progressbar"]')!.getAttribute('aria-label')).toBe('Reading');
      act(() => view.querySelector<HTMLButtonElement>('.panel-body button')!.click());
      expect(onCancel).toHaveBeenCalledOnce();
    }
  });

  it('shows the lead\'s track controls once a recording is ready, and not before', () => {
    const controls = <button type="button" aria-label="Mute Lead vocal">M</button>;
    const panel = (recording: RecordingView) =>
      render(<LeadImportPanel recording={recording} enabled onPathImport={() => {}} onCancel={() => {}} controls={controls} />);
    expect(panel({ kind: 'ready', audio }).querySelector('[aria-label="Mute Lead vocal"]')).not.toBeNull();
    expect(panel({ kind: 'empty' }).querySelector('[aria-label="Mute Lead vocal"]')).toBeNull();
    expect(panel({ kind: 'error', title: 't', detail: 'd', retained: audio }).querySelector('[aria-label="Mute Lead vocal"]')).toBeNull();
  });

  it('maps each recording view to its state', () => {
    expect(leadPanelState({ kind: 'error', title: 't', detail: 'd', retained: null })).toEqual({
      kind: 'error', name: null, detail: 'Nothing loaded', title: 't', message: 'd',
    });
    expect(leadPanelState({ kind: 'ready', audio: { ...audio, channels: 2, bitDepth: 16, sampleRateHz: 44100 } })).toEqual({
      kind: 'ready', name: 'take.wav', detail: '1m 5.0s · 44.1 kHz · Stereo · 16-bit WAV',
    });
  });

  it('carries the three help texts', () => {
    const view = render(<LeadImportPanel recording={{ kind: 'empty' }} enabled onPathImport={() => {}} onCancel={() => {}} />);
    act(() => view.querySelector<HTMLButtonElement>('.tip-btn')!.click());
    const tip = document.querySelector('.tip-pop')!;
    expect(Array.from(tip.querySelectorAll('p'), (p) => p.textContent)).toEqual([
      'Import one isolated vocal to tune. The source file is read only; corrections are written to a separate file.',
      'WAV, MP3 and M4A can be previewed, up to 10 minutes or 128 MiB. Pitch correction needs WAV.',
      'Cross out a section to mute the lead there, breaths included; harmonies and the instrumental carry on, and exports follow.',
    ]);
  });
});
