// @vitest-environment jsdom
import { StrictMode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import type { EngineWorker } from './engineClient';
import { PhonePage } from './PhonePage';

function stubWorker(): EngineWorker & { terminate: ReturnType<typeof vi.fn> } {
  return { postMessage: vi.fn(), addEventListener: vi.fn(), terminate: vi.fn() };
}

describe('PhonePage', () => {
  it('opens empty: the welcome texts, nothing to save or export, the file choosers ready', () => {
    const view = render(<PhonePage startWorker={() => null} />);
    expect(view.querySelector('[role="status"]')!.textContent).toBe('Import a vocal to begin.');
    expect(view.textContent).toContain('Your vocal. Your notes.');
    expect(view.textContent).toContain('Works on this device. No desktop connection or audio upload.');
    const button = (name: string) => [...view.querySelectorAll('button')].find((b) => b.textContent === name)!;
    expect(button('Save').disabled).toBe(true);
    expect(button('Export WAV').disabled).toBe(true);
    expect(view.querySelector('input[accept="audio/*"]')).not.toBeNull();
    expect(view.querySelector('input[accept=".dazoduvu"]')!.getAttribute('aria-label')).toBe('Open phone session');
  });

  it('keeps one engine worker for the mounted page, also under StrictMode', () => {
    const workers: ReturnType<typeof stubWorker>[] = [];
    const start = () => {
      const worker = stubWorker();
      workers.push(worker);
      return worker;
    };
    render(
      <StrictMode>
        <PhonePage startWorker={start} />
      </StrictMode>,
    );
    // StrictMode mounts twice: the first worker is ended, the second one stays.
    expect(workers.filter((worker) => worker.terminate.mock.calls.length === 0)).toHaveLength(1);
  });

  it('opens and closes the settings sheet', () => {
    const view = render(<PhonePage startWorker={() => null} />);
    const settings = [...view.querySelectorAll('button')].find((b) => b.textContent === 'Settings')!;
    act(() => settings.click());
    expect(view.querySelector('.phone-sheet')!.hasAttribute('hidden')).toBe(false);
    expect(view.textContent).toContain('Correction · 50%');
    const close = [...view.querySelectorAll('button')].find((b) => b.textContent === 'Close')!;
    act(() => close.click());
    expect(view.querySelector('.phone-sheet')!.hasAttribute('hidden')).toBe(true);
  });
});
