// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSessionState, sessionReducer } from '../domain/session';
import type { StudioAction } from '../domain/studio';
import { createStudioStore } from '../store';
import type { Persistence } from './persistence';
import { reopenEffect } from './reopen';
import { LAST_SESSION_KEY } from './sessionPaths';

const STATUS = { version: '1', implemented: { import: true, analysis: true, tuning: true, playback: true, export: true } };
const AUDIO = { assetId: 'a', fileName: 'a.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };

afterEach(() => localStorage.clear());

describe('reopening the last session', () => {
  // [name, what the page holds before the back end answers, whether it reopens]
  const cases: [string, StudioAction[], boolean][] = [
    ['a fresh page reopens it', [], true],
    ['a lead already imported keeps the page as it is', [
      { type: 'lead', action: { type: 'session/restored', session: sessionReducer(defaultSessionState(), { type: 'import/succeeded', audio: AUDIO }) } },
    ], false],
    ['work holding the page keeps it', [{ type: 'work/started', work: { kind: 'file-dialog', owner: 'page' } }], false],
    ['a typed-path dialog keeps it', [{ type: 'view/changed', view: { pathDialog: 'vocal' } }], false],
    ['a save prompt keeps it', [{ type: 'view/changed', view: { pendingConfirm: 'open' } }], false],
  ];
  it.each(cases)('%s, once the back end answers and only once', (_name, before, reopens) => {
    localStorage.setItem(LAST_SESSION_KEY, '/x/last.vlsession');
    const store = createStudioStore();
    const open = vi.fn(async () => {});
    const persistence = { open } as unknown as Persistence;
    before.forEach(store.dispatch);
    const stop = reopenEffect(store, { persistence });
    expect(open).not.toHaveBeenCalled();
    store.dispatch({ type: 'connection/statusLoaded', status: STATUS });
    store.dispatch({ type: 'connection/statusLoaded', status: { ...STATUS, version: '2' } });
    // Started again for the same page, it does not reopen a second time.
    stop();
    reopenEffect(store, { persistence })();
    expect(open.mock.calls).toEqual(reopens ? [['/x/last.vlsession', true]] : []);
  });
});
