// @vitest-environment jsdom
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import type { EngineWorker } from './engineClient';
import { IMPORTING_STATUS } from './operations';
import { PhonePage } from './PhonePage';

function stubWorker(): EngineWorker & { terminate: ReturnType<typeof vi.fn> } {
  return { postMessage: vi.fn(), addEventListener: vi.fn(), terminate: vi.fn() };
}

afterEach(() => vi.unstubAllGlobals());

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

  it('disables every control of the settings sheet while a long operation runs', async () => {
    vi.stubGlobal('AudioContext', class {
      resume = () => Promise.resolve();
      close = () => Promise.resolve();
    });
    const view = render(<PhonePage startWorker={() => stubWorker()} />);
    const button = (name: string) => [...view.querySelectorAll('button')].find((b) => b.textContent === name)!;
    act(() => button('Settings').click());
    const controls = () => [...view.querySelectorAll<HTMLInputElement | HTMLSelectElement>('.phone-settings select, .phone-settings input')];
    expect(controls().map((control) => control.disabled)).toEqual([false, true, false, false]);
    const chooser = view.querySelector<HTMLInputElement>('input[accept="audio/*"]')!;
    // The file never finishes reading, so the import holds the page busy.
    const file = { name: 'take.wav', size: 64, arrayBuffer: () => new Promise<ArrayBuffer>(() => {}) };
    Object.defineProperty(chooser, 'files', { value: [file] });
    await act(async () => {
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(view.querySelector('[role="status"]')!.textContent).toBe(IMPORTING_STATUS);
    expect(controls().map((control) => control.disabled)).toEqual([true, true, true, true]);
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
