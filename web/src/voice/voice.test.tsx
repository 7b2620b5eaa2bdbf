// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { RvcConnectPanel } from './RvcConnectPanel';
import { RvcVoiceStatus, type RvcVoiceView } from './RvcVoiceStatus';
import type { RvcSetup } from './rvcSetup';

// The popover keeps itself beside its anchor as sizes change; jsdom has no layout to watch.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;
(globalThis as { visualViewport?: VisualViewport | null }).visualViewport ??= null;
// jsdom lays nothing out: every box sits in view, so the popover's anchor counts as visible.
Element.prototype.getBoundingClientRect = () => new DOMRect(20, 20, 40, 20);
Element.prototype.getClientRects = () => [new DOMRect(20, 20, 40, 20)] as unknown as DOMRectList;

const connected = { modelKey: 'rvc1-a', modelName: 'Local trained voice' };

function setup(change: Partial<RvcSetup> = {}): RvcSetup {
  return { model: connected, error: null, loading: false, connect: vi.fn(async () => {}), ...change };
}

function open(view: HTMLElement): HTMLElement {
  const button = view.querySelector<HTMLButtonElement>('.rvc-info-button')!;
  act(() => button.click());
  return document.querySelector<HTMLElement>('.rvc-info-pop')!;
}

function buttons(pop: HTMLElement): string[] {
  return Array.from(pop.querySelectorAll('button'), (button) => button.textContent ?? '');
}

describe('RvcConnectPanel', () => {
  it('says what is connected and offers the matching button', () => {
    const none = render(<RvcConnectPanel setup={setup({ model: null })} available />);
    expect(none.querySelector('.harmony-rvc-info')?.getAttribute('data-state')).toBe('off');
    let pop = open(none);
    expect(pop.textContent).toContain('No local model connected.');
    expect(buttons(pop)).toEqual(['Connect RVC folder…']);
    act(() => none.querySelector<HTMLButtonElement>('.rvc-info-button')!.click());
    expect(document.querySelector('.rvc-info-pop')).toBeNull();

    const ready = render(<RvcConnectPanel setup={setup()} available={false} />);
    pop = open(ready);
    expect(pop.textContent).toContain('Connected: Local trained voice');
    expect(pop.querySelector('button')?.disabled).toBe(true);
    expect(buttons(pop)).toEqual(['Reconnect RVC folder…']);
  });
});

describe('RvcVoiceStatus', () => {
  it('names the state in its label and lists the progress', () => {
    const voice: RvcVoiceView = {
      rvcStatus: 'rendering',
      rvcProgress: { total: 5, done: 2, reused: 1, rendered: 1, silent: 0 },
      updating: true,
    };
    const view = render(
      <RvcVoiceStatus track={{ name: 'High third', rvc: connected }} voice={voice} setup={setup()} onChange={() => {}} />,
    );
    const button = view.querySelector('.rvc-info-button')!;
    expect(button.getAttribute('aria-label')).toBe('RVC information for High third: Updating changed audio');
    const pop = open(view);
    expect(pop.textContent).toContain('2 of 5 regions ready · 1 reused · 1 converted.');
    expect(buttons(pop)).toEqual(['Connect RVC folder…', 'Use native voice']);
  });

  it('offers the connected voice for a choice of another folder, and tells a restored job', () => {
    const onChange = vi.fn();
    const view = render(
      <RvcVoiceStatus
        track={{ rvc: { modelKey: 'rvc1-old', modelName: 'Local trained voice' } }}
        voice={{ rvcProgress: { total: 1, done: 1, reused: 1, rendered: 0, silent: 0, cacheHit: true } }}
        setup={setup()}
        onChange={onChange}
      />,
    );
    const pop = open(view);
    expect(view.querySelector('.harmony-rvc-info')?.getAttribute('data-state')).toBe('error');
    expect(pop.textContent).toContain('The saved voice does not match the connected model.');
    expect(pop.textContent).toContain('RVC audio restored from disk. No conversion needed.');
    const use = Array.from(pop.querySelectorAll('button')).find((b) => b.textContent === 'Use connected voice')!;
    act(() => use.click());
    expect(onChange).toHaveBeenCalledWith({ rvc: connected });
  });
});
