// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { App } from './App';
import { installShell, jsonReply } from '../shell/testBridge';

afterEach(() => {
  vi.unstubAllGlobals();
});

async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('App', () => {
  it('shows the back end version once app_status answers', async () => {
    installShell(() =>
      jsonReply({
        version: '0.5.19',
        implemented: { import: true, analysis: true, tuning: true, playback: true, export: true },
      }),
    );
    const view = render(<App />);
    await settle();
    expect(view.querySelector('h2')!.textContent).toBe('Varelune');
    expect(view.querySelector('[data-testid="app-status"]')!.textContent).toBe(
      'Version 0.5.19 · import, analysis, tuning, playback, export',
    );
  });

  it('says it is a browser preview outside the desktop shell', async () => {
    const view = render(<App />);
    await settle();
    const alert = view.querySelector('[data-testid="app-status-error"]')!;
    expect(alert.querySelector('.alert-title')!.textContent).toBe('Desktop app required');
    expect(alert.querySelector('.alert-text')!.textContent).toBe(
      'This is a browser preview. Open the desktop app to connect to its local service.',
    );
  });
});
