// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { AppStatus, PitchAnalysis } from '../domain/audio';
import type { StudioAction } from '../domain/studio';
import { act, render } from '../testing/render';
import { defaultSessionState } from '../domain/session';
import { CANCEL_GESTURE } from '../domain/pageEvents';
import { cancelGestures, cancelledVocal, createFoldedPitchEffect, loadAppStatus } from './effects';
import { selectConnection } from './selectors';
import { StoreProvider, createStudioStore, useSelector } from './StoreProvider';

const status: AppStatus = {
  version: '0.5.19',
  implemented: { import: true, analysis: false, tuning: false, playback: false, export: false },
};

async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('loadAppStatus', () => {
  const cases: [string, () => Promise<AppStatus>, StudioAction][] = [
    ['an answer', async () => status, { type: 'connection/statusLoaded', status }],
    ['a failure, as the AppError of app_status', async () => { throw new TypeError('Failed to fetch'); },
      { type: 'connection/statusFailed', error: {
        code: 'backend_unavailable', operation: 'app_status', message: expect.any(String) as unknown as string,
      } }],
  ];
  it.each(cases)('dispatches %s', async (_name, answer, action) => {
    const dispatch = vi.fn();
    loadAppStatus(dispatch, { status: answer });
    await settle();
    expect(dispatch.mock.calls).toEqual([[action]]);
  });

  it('drops an answer that arrives after it was stopped', async () => {
    const dispatch = vi.fn();
    let answer: (value: AppStatus) => void = () => {};
    const stop = loadAppStatus(dispatch, { status: () => new Promise((resolve) => { answer = resolve; }) });
    stop();
    answer(status);
    await settle();
    expect(dispatch).not.toHaveBeenCalled();
  });

  it('says a refused token, asks again for a new one and keeps only the newest answer', async () => {
    const dispatch = vi.fn();
    const answers: ((value: AppStatus) => void)[] = [];
    let watcher: (refused: boolean, renewed: boolean) => void = () => {};
    const unwatch = vi.fn();
    const stop = loadAppStatus(
      dispatch,
      { status: () => new Promise((resolve) => { answers.push(resolve); }) },
      { token: 'ab'.repeat(32), watchToken: (handler) => { watcher = handler; return unwatch; } },
    );
    watcher(true, false);
    watcher(false, true);
    expect(answers).toHaveLength(2);
    answers[0]!({ ...status, version: 'of the earlier token' });
    answers[1]!(status);
    await settle();
    expect(dispatch.mock.calls).toEqual([
      [{ type: 'connection/tokenRefused' }],
      [{ type: 'connection/tokenChanged' }],
      [{ type: 'connection/statusLoaded', status }],
    ]);
    stop();
    expect(unwatch).toHaveBeenCalledOnce();
    watcher(true, false);
    expect(dispatch).toHaveBeenCalledTimes(3);
  });
});

describe('loadAppStatus, at an address without a token or given another start\'s token', () => {
  // [name, the bridge's token, whether the accepted token replaced a refused one, whether the page
  // holds work (and so starts afresh when asked), what is dispatched after the first answer, times asked to start afresh]
  const cases: [string, string | undefined, boolean, boolean, StudioAction[], number][] = [
    ['says a missing token as such, and asks again once one is read', undefined, true, false,
      [{ type: 'connection/tokenMissing' }, { type: 'connection/tokenChanged' }, { type: 'connection/statusLoaded', status }], 1],
    ['starts afresh instead of asking again while it holds work of the earlier start', 'ab'.repeat(32), true, true,
      [{ type: 'connection/tokenRefused' }], 1],
    ['keeps its work and asks again when the address is back at the token in use', 'ab'.repeat(32), false, true,
      [{ type: 'connection/tokenRefused' }, { type: 'connection/tokenChanged' }, { type: 'connection/statusLoaded', status }], 0],
  ];
  it.each(cases)('%s', async (_name, token, renewed, afresh, actions, asked) => {
    const dispatch = vi.fn();
    let watcher: (refused: boolean, renewed: boolean) => void = () => {};
    const startAfresh = vi.fn(() => afresh);
    loadAppStatus(dispatch, { status: async () => status }, { token, watchToken: (handler) => { watcher = handler; return () => {}; } }, startAfresh);
    await settle();
    dispatch.mockClear();
    watcher(true, false);
    watcher(false, renewed);
    await settle();
    expect(dispatch.mock.calls).toEqual(actions.map((action) => [action]));
    expect(startAfresh).toHaveBeenCalledTimes(asked);
  });
});

describe('useSelector', () => {
  it('re-renders with the selected part after a dispatch', () => {
    const store = createStudioStore();
    function Probe() {
      return <span>{useSelector(selectConnection).state}</span>;
    }
    const view = render(
      <StoreProvider store={store}>
        <Probe />
      </StoreProvider>,
    );
    expect(view.textContent).toBe('loading');
    act(() => store.dispatch({ type: 'connection/statusLoaded', status }));
    expect(view.textContent).toBe('ready');
  });
});

describe('createFoldedPitchEffect', () => {
  const analysis: PitchAnalysis = { analysisId: 'analysis-1', assetId: 'a', frames: [], notes: [], keyCandidates: [], warnings: [] };
  const vocal = { state: { ...defaultSessionState(), analysis: { kind: 'ready' as const, analysis } }, dispatch: vi.fn() };
  const table: [string, boolean | undefined, string[][]][] = [
    ['asks inside the shell', true, [['analysis-1']]],
    ['never asks in a browser preview (the default check)', undefined, []],
  ];
  it.each(table)('%s', (_name, inShell, calls) => {
    const foldedPitch = vi.fn(async () => null);
    const effect = inShell === undefined ? createFoldedPitchEffect({ foldedPitch }) : createFoldedPitchEffect({ foldedPitch }, () => inShell);
    effect([vocal]);
    expect(foldedPitch.mock.calls).toEqual(calls);
  });
});

describe('cancelGestures', () => {
  it("names the vocal whose history moves, so a singer's undo leaves the lead's preview alone", () => {
    const heard: string[] = [];
    const listen = (event: Event) => heard.push(cancelledVocal(event));
    window.addEventListener(CANCEL_GESTURE, listen);
    cancelGestures('singer-2');
    cancelGestures('lead');
    window.dispatchEvent(new Event(CANCEL_GESTURE));
    window.removeEventListener(CANCEL_GESTURE, listen);
    expect(heard).toEqual(['singer-2', 'lead', 'lead']);
  });
});
