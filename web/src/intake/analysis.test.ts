import { describe, expect, it } from 'vitest';
import type { PitchAnalysis } from '../domain/audio';
import type { SessionAction } from '../domain/session';
import { analyseLead } from './analysis';
import { createWorkGuard } from '../store/work';
import { heldGuard } from '../testing/work';

const ANALYSIS: PitchAnalysis = { analysisId: 'an-1', assetId: 'asset-1', frames: [], notes: [], keyCandidates: [], warnings: [] };

describe('analyseLead', () => {
  const cases: [string, () => Promise<PitchAnalysis>, SessionAction][] = [
    ['a result', async () => ANALYSIS, { type: 'analyse/succeeded', analysis: ANALYSIS }],
    ['a cancel', () => Promise.reject({ code: 'cancelled', operation: 'analyse_audio', message: 'Cancelled.' }), { type: 'analyse/cancelled' }],
    ['a refusal', () => Promise.reject({ code: 'io', operation: 'analyse_audio', message: 'Gone.' }),
      { type: 'analyse/failed', error: { code: 'io', operation: 'analyse_audio', message: 'Gone.' } }],
    ['a lost connection', () => Promise.reject(new TypeError('fetch failed')),
      { type: 'analyse/failed', error: { code: 'backend_unavailable', operation: 'analyse_audio', message: 'The desktop service could not be reached.' } }],
  ];
  it.each(cases)('dispatches the outcome of %s and releases the busy marker', async (_name, analyse, outcome) => {
    const actions: SessionAction[] = [];
    const guard = createWorkGuard();
    const pending = analyseLead('asset-1', { guard, dispatch: (action) => actions.push(action), service: { analyse } });
    expect(guard.held()).toEqual({ kind: 'analyse', owner: 'lead' });
    await pending;
    expect(actions).toEqual([{ type: 'analyse/started' }, outcome]);
    expect(guard.busy()).toBe(false);
  });

  it('does nothing while another long operation holds the marker', async () => {
    const actions: SessionAction[] = [];
    await analyseLead('asset-1', { guard: heldGuard(), dispatch: (action) => actions.push(action), service: { analyse: async () => ANALYSIS } });
    expect(actions).toEqual([]);
  });
});
