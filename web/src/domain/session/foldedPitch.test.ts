import { describe, expect, it, vi } from 'vitest';
import type { PitchAnalysis } from '../audio';
import { FOLDS_AT_ONCE, createFoldedPitchFollowUp } from './foldedPitch';
import { defaultSessionState, type SessionState } from './state';

function analysis(id: string): PitchAnalysis {
  return { analysisId: id, assetId: 'asset', frames: [], notes: [], keyCandidates: [], warnings: [] };
}

function ready(value: PitchAnalysis, folded?: PitchAnalysis): SessionState {
  return { ...defaultSessionState(), analysis: folded ? { kind: 'ready', analysis: value, folded } : { kind: 'ready', analysis: value } };
}

async function settle(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
}

describe('folded-pitch follow-up', () => {
  it('asks once per analysis object, lead then singers, and dispatches a non-null answer', async () => {
    const lead = analysis('analysis-1');
    const singer = analysis('analysis-2');
    const folded = analysis('analysis-1');
    const foldedPitch = vi.fn(async (id: string) => (id === 'analysis-1' ? folded : null));
    const followUp = createFoldedPitchFollowUp({ inShell: () => true, foldedPitch });
    const leadDispatch = vi.fn();
    const singerDispatch = vi.fn();
    const vocals = [
      { state: ready(lead), dispatch: leadDispatch },
      { state: ready(singer), dispatch: singerDispatch },
      { state: ready(analysis('analysis-3'), analysis('analysis-3')), dispatch: vi.fn() },
      { state: defaultSessionState(), dispatch: vi.fn() },
    ];
    followUp(vocals);
    followUp(vocals);
    await settle();
    expect(foldedPitch.mock.calls).toEqual([['analysis-1'], ['analysis-2']]);
    expect(leadDispatch.mock.calls).toEqual([[{ type: 'analyse/folded', analysisId: 'analysis-1', folded }]]);
    expect(singerDispatch).not.toHaveBeenCalled();

    // A new analysis object with the same id is asked again.
    followUp([{ state: ready(analysis('analysis-1')), dispatch: vi.fn() }]);
    expect(foldedPitch).toHaveBeenCalledTimes(3);
  });

  it('never asks outside the desktop shell, and a failure dispatches nothing', async () => {
    const outside = vi.fn(async () => analysis('x'));
    createFoldedPitchFollowUp({ inShell: () => false, foldedPitch: outside })([{ state: ready(analysis('x')), dispatch: vi.fn() }]);
    expect(outside).not.toHaveBeenCalled();

    const dispatch = vi.fn();
    createFoldedPitchFollowUp({ inShell: () => true, foldedPitch: async () => { throw new Error('offline'); } })(
      [{ state: ready(analysis('x')), dispatch }]);
    await settle();
    expect(dispatch).not.toHaveBeenCalled();
  });

  it('asks a few at a time, the others in turn as answers come, each once', async () => {
    const pending: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    const foldedPitch = vi.fn(
      (_id: string) =>
        new Promise<PitchAnalysis | null>((resolve) => {
          most = Math.max(most, (inFlight += 1));
          pending.push(() => ((inFlight -= 1), resolve(null)));
        }),
    );
    const followUp = createFoldedPitchFollowUp({ inShell: () => true, foldedPitch });
    const vocals = Array.from({ length: 5 }, (_, index) => ({ state: ready(analysis(`analysis-${index}`)), dispatch: vi.fn() }));
    followUp(vocals);
    followUp(vocals);
    expect(foldedPitch).toHaveBeenCalledTimes(FOLDS_AT_ONCE);
    for (let answered = 0; answered < vocals.length; answered += 1) {
      pending[answered]!();
      await settle();
    }
    expect(most).toBe(FOLDS_AT_ONCE);
    expect(foldedPitch.mock.calls.map(([id]) => id)).toEqual(vocals.map((_, index) => `analysis-${index}`));
  });
});
