import { describe, expect, it, vi } from 'vitest';
import type { UpdateState } from '../../domain/frame';
import type { DownloadEvent } from '../bridgeContract';
import { UpdateService, type FoundRelease, type UpdateOperations } from './UpdateService';

function release(events: DownloadEvent[], options: { failDownload?: unknown; failInstall?: unknown } = {}) {
  const calls: string[] = [];
  const found: FoundRelease = {
    version: '0.5.20',
    download: async (onEvent) => {
      calls.push('download');
      for (const event of events) onEvent(event);
      if (options.failDownload !== undefined) throw options.failDownload;
    },
    install: async () => {
      calls.push('install');
      if (options.failInstall !== undefined) throw options.failInstall;
    },
    close: async () => {
      calls.push('close');
    },
  };
  return { found, calls };
}

function service(found: FoundRelease | null | Error, overrides: Partial<UpdateOperations> = {}) {
  const states: UpdateState[] = [];
  const commands: string[] = [];
  const operations: UpdateOperations = {
    check: vi.fn(async () => {
      if (found instanceof Error) throw found;
      return found;
    }),
    approveExit: async () => commands.push('approve_update_exit'),
    cancelExit: async () => commands.push('cancel_update_exit'),
    restart: async () => commands.push('restart_after_update'),
    ...overrides,
  };
  return { update: new UpdateService(operations, (state) => states.push(state)), states, commands, operations };
}

const percents = (states: UpdateState[]) =>
  states.filter((state) => state.kind === 'downloading').map((state) => (state.kind === 'downloading' ? state.percent : -1));

describe('checking and downloading', () => {
  it.each<[string, DownloadEvent[], (number | null)[]]>([
    ['a known length', [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }], [null, 0, 25, 100, 100]],
    ['no length', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }], [null, null, null, null]],
    ['a length of 0', [{ event: 'Started', data: { contentLength: 0 } }, { event: 'Progress', data: { chunkLength: 50 } }], [null, null, null]],
    ['more bytes than announced', [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 7 } }, { event: 'Progress', data: { chunkLength: 7 } }], [null, 0, 70, 100]],
  ])('reports progress for %s, then holds the release', async (_name, events, expected) => {
    const { found } = release(events);
    const { update, states } = service(found);
    await update.check();
    expect(states[0]).toEqual({ kind: 'checking' });
    expect(percents(states)).toEqual(expected);
    expect(states.at(-1)).toEqual({ kind: 'ready', version: '0.5.20', installError: null });
  });

  it.each<[string, boolean, UpdateState]>([
    ['background', false, { kind: 'idle' }],
    ['manual', true, { kind: 'error', message: 'The update server did not answer in time.' }],
  ])('a failed %s check ends as %j', async (_name, manual, last) => {
    const { update, states } = service(null, {
      check: async () => {
        throw 'The update server did not answer in time.';
      },
    });
    await update.check(manual);
    expect(states).toEqual([{ kind: 'checking' }, last]);
  });

  it('closes a release whose download fails, and a manual check shows the reason', async () => {
    const { found, calls } = release([], { failDownload: "The update's signature is not valid." });
    const { update, states } = service(found);
    await update.check(true);
    expect(calls).toEqual(['download', 'close']);
    expect(states.at(-1)).toEqual({ kind: 'error', message: "The update's signature is not valid." });
  });

  it('answers nothing found with current when manual and idle otherwise', async () => {
    const manual = service(null);
    await manual.update.check(true);
    expect(manual.states.at(-1)).toEqual({ kind: 'current' });
    await manual.update.check(false);
    expect(manual.states.at(-1)).toEqual({ kind: 'idle' });
  });

  it('checks no more once a release is held, and never twice at once', async () => {
    const { found } = release([]);
    const { update, states, operations } = service(found);
    await Promise.all([update.check(), update.check(true)]);
    expect(operations.check).toHaveBeenCalledTimes(1);
    const published = states.length;
    await update.check(true);
    expect(operations.check).toHaveBeenCalledTimes(1);
    expect(states).toHaveLength(published);
  });
});

describe('installing', () => {
  it('approves the exit, installs, then restarts', async () => {
    const { found, calls } = release([]);
    const { update, states, commands } = service(found);
    await update.check();
    await update.install();
    expect(calls).toEqual(['download', 'install']);
    expect(commands).toEqual(['approve_update_exit', 'restart_after_update']);
    expect(states.slice(-2)).toEqual([{ kind: 'installing', version: '0.5.20' }, { kind: 'installed', version: '0.5.20' }]);
  });

  it('goes back to ready with the reason after a failed install, with one cancel_update_exit, and can retry', async () => {
    const { found } = release([], { failInstall: 'The update package is damaged.' });
    const { update, states, commands } = service(found);
    await update.check();
    await update.install();
    expect(commands).toEqual(['approve_update_exit', 'cancel_update_exit']);
    expect(states.at(-1)).toEqual({ kind: 'ready', version: '0.5.20', installError: 'The update package is damaged.' });
    await update.install();
    expect(commands.filter((command) => command === 'approve_update_exit')).toHaveLength(2);
  });

  it('stays installed when the restart fails', async () => {
    const { found } = release([]);
    const { update, states, commands } = service(found, {
      restart: async () => {
        throw { code: 'internal', operation: 'restart_after_update', message: 'No such file.' };
      },
    });
    await update.check();
    await update.install();
    expect(commands).toEqual(['approve_update_exit', 'cancel_update_exit']);
    expect(states.at(-1)).toEqual({ kind: 'installed', version: '0.5.20' });
  });

  it('does nothing without a held release', async () => {
    const { update, states, commands } = service(null);
    await update.install();
    expect(states).toEqual([]);
    expect(commands).toEqual([]);
  });
});
