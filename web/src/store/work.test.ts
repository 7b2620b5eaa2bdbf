import { describe, expect, it } from 'vitest';
import { initialStudioState, studioReducer } from '../domain/studio';
import { workReducer, type Work } from '../domain/work';
import { createStore } from './store';
import { createWorkGuard } from './work';

describe('runExclusive', () => {
  it('holds the work slice while it runs and declines anything else meanwhile', async () => {
    const store = createStore(studioReducer, initialStudioState);
    const guard = createWorkGuard(store);
    let finish = () => {};
    const first = guard.runExclusive('analyse', 'singer-1', () => new Promise<string>((resolve) => (finish = () => resolve('done'))), 'declined');
    expect(store.getState().work).toEqual({ kind: 'analyse', owner: 'singer-1' });
    expect(await guard.runExclusive('render', 'lead', async () => 'ran', 'declined')).toBe('declined');
    finish();
    expect(await first).toBe('done');
    expect(store.getState().work).toBeNull();
  });

  const endings: [string, () => Promise<unknown>][] = [
    ['a result', async () => 1],
    ['a thrown error', async () => { throw new Error('failed'); }],
    ['a rejection', () => Promise.reject(new Error('refused'))],
  ];
  it.each(endings)('releases the page after %s', async (_name, run) => {
    const guard = createWorkGuard();
    await guard.runExclusive('export', 'page', run, null).catch(() => null);
    expect([guard.busy(), guard.held()]).toEqual([false, null]);
  });
});

describe('workReducer', () => {
  const held: Work = { kind: 'session', owner: 'page' };
  const other: Work = { kind: 'session', owner: 'page' };
  const cases: [string, Work | null, Parameters<typeof workReducer>[1], Work | null][] = [
    ['a start on a free page takes it', null, { type: 'work/started', work: held }, held],
    ['a start on a held page leaves the holder', held, { type: 'work/started', work: other }, held],
    ['the holder releases it', held, { type: 'work/finished', work: held }, null],
    ['an equal record that is not the holder does not', held, { type: 'work/finished', work: other }, held],
  ];
  it.each(cases)('%s', (_name, before, action, after) => {
    expect(workReducer(before, action)).toBe(after);
  });
});
