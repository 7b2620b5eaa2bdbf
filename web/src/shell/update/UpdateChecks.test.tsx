// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '../../testing/render';
import { installShell, jsonReply } from '../testBridge';
import { resetUpdateChecks, useUpdateChecks, type UpdateHandle } from './UpdateChecks';
import { CHECK_PERIOD_MS, type FoundRelease, type UpdateOperations } from './UpdateService';

let handle: UpdateHandle | null = null;

function Probe({ operations }: { operations: () => UpdateOperations }) {
  handle = useUpdateChecks(operations);
  return <span>{handle.state.kind}</span>;
}

function fakeOperations(found: FoundRelease | null) {
  const check = vi.fn(async () => found);
  const operations: UpdateOperations = {
    check,
    approveExit: async () => null,
    cancelExit: async () => null,
    restart: async () => null,
  };
  return { check, make: () => operations };
}

const RELEASE: FoundRelease = {
  version: '0.5.20',
  download: async () => {},
  install: async () => {},
  close: async () => {},
};

async function flush() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

beforeEach(() => {
  resetUpdateChecks();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  handle = null;
});

describe('update checks', () => {
  it('checks once per page life, every six hours and on going online', async () => {
    installShell(() => jsonReply(null));
    const { check, make } = fakeOperations(null);
    render(<Probe operations={make} />);
    await flush();
    expect(check).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(CHECK_PERIOD_MS);
    });
    expect(check).toHaveBeenCalledTimes(2);
    await act(async () => {
      window.dispatchEvent(new Event('online'));
    });
    expect(check).toHaveBeenCalledTimes(3);
    // A second root (a New project mounts a fresh frame under it) starts no check of its own.
    render(<Probe operations={make} />);
    await flush();
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('holds a downloaded release through timer, online and a remount', async () => {
    installShell(() => jsonReply(null));
    const { check, make } = fakeOperations(RELEASE);
    const first = render(<Probe operations={make} />);
    await flush();
    expect(handle!.state).toEqual({ kind: 'ready', version: '0.5.20', installError: null });
    first.remove();
    const view = render(<Probe operations={make} />);
    await flush();
    await act(async () => {
      vi.advanceTimersByTime(CHECK_PERIOD_MS * 2);
      window.dispatchEvent(new Event('online'));
    });
    expect(check).toHaveBeenCalledTimes(1);
    expect(view.textContent).toBe('ready');
  });

  it('never checks in a browser preview', async () => {
    const { check, make } = fakeOperations(RELEASE);
    render(<Probe operations={make} />);
    await flush();
    act(() => handle!.checkForUpdate(true));
    await act(async () => {
      vi.advanceTimersByTime(CHECK_PERIOD_MS);
      window.dispatchEvent(new Event('online'));
    });
    expect(check).not.toHaveBeenCalled();
    expect(handle!.state).toEqual({ kind: 'idle' });
  });
});
