// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { createStudioStore, StoreProvider } from '../store';
import { act, render } from '../testing/render';
import { StudioContext } from './studioContext';
import { StudioToolbar } from './StudioToolbar';
import type { Studio } from './useStudio';

// The toolbar's own parts and the session file's state come from the store; the context gives
// only the services and the commands, held the same here while the store changes.
const STUDIO = {
  persistence: { dirty: () => false },
  save: vi.fn(),
  requestAction: vi.fn(),
  update: { state: { kind: 'idle' }, checkForUpdate: vi.fn() },
} as unknown as Studio;

vi.mock('../store/selectors', async (original) => ({
  ...(await original<typeof import('../store/selectors')>()),
  correctionStatus: () => ({ problem: false, updating: false, title: 'Correction' }),
}));

const pressed = (view: HTMLElement) =>
  Array.from(view.querySelectorAll('[aria-label="Workspace"] button'))
    .filter((button) => button.getAttribute('aria-pressed') === 'true')
    .map((button) => button.textContent);

describe('StudioToolbar', () => {
  it('follows the store alone, and its buttons change the store', () => {
    const store = createStudioStore();
    const view = render(
      <StoreProvider store={store}>
        <StudioContext.Provider value={STUDIO}>
          <StudioToolbar />
        </StudioContext.Provider>
      </StoreProvider>,
    );
    expect(pressed(view)).toEqual(['Piano roll']);
    act(() => store.dispatch({ type: 'view/changed', view: { workspace: 'chain' } }));
    expect(pressed(view)).toEqual(['Chain']);
    act(() => Array.from(view.querySelectorAll<HTMLButtonElement>('[aria-label="Workspace"] button')).find((b) => b.textContent === 'Tracks')!.click());
    expect(store.getState().song.view.workspace).toBe('tracks');
    act(() => view.querySelector<HTMLButtonElement>('.toolbar-export')!.click());
    expect(store.getState().song.view.exportOpen).toBe(true);
  });
});
