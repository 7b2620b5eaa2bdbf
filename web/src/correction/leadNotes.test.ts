// The lead's note levels, made once for the page: measured again for a new analysis or note
// structure only, a late answer of an older measure dropped, and the choice cleared by a new analysis.
import { describe, expect, it, vi } from 'vitest';
import type { NoteLevel, TuningSettings } from '../domain/audio';
import { initialStudioState, studioReducer } from '../domain/studio';
import { selectLead } from '../store';
import { createStore } from '../store/store';
import { notesAnalysis } from '../testing/records';
import { createLeadNotes } from './leadNotes';

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };

function analysedStore(inShell = true) {
  const store = createStore(studioReducer, initialStudioState);
  store.dispatch({ type: 'live/reported', live: { inShell } });
  store.dispatch({ type: 'lead', action: { type: 'capabilities', implemented: CAPABLE } });
  store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: AUDIO } });
  store.dispatch({ type: 'lead', action: { type: 'analyse/succeeded', analysis: { ...notesAnalysis('an-1', 2), assetId: 'asset-1' } } });
  return store;
}

/** A back end whose answers are given by the test, in any order. */
function levelsService() {
  const asked: { analysisId: string; answer: (levels: NoteLevel[]) => void }[] = [];
  const noteLevels = vi.fn(
    ({ analysisId }: { analysisId: string; settings: TuningSettings }) =>
      new Promise<NoteLevel[]>((answer) => asked.push({ analysisId, answer })),
  );
  return { service: { noteLevels }, asked };
}

const level = (noteId: string): NoteLevel => ({ noteId, rmsDbfs: -18, peakDbfs: -6 });

describe('the lead’s note levels', () => {
  it('measures again for a new note structure only, and drops the late answer of the older measure', async () => {
    const store = analysedStore();
    const { service, asked } = levelsService();
    const stop = createLeadNotes(store, service).follow();
    expect(asked).toHaveLength(1);
    const edit = (change: Partial<TuningSettings>) =>
      store.dispatch({ type: 'lead', action: { type: 'edit', settings: { ...selectLead(store.getState()).settings, ...change }, group: null } });
    edit({ correctionAmount: 0.4 });
    expect(asked).toHaveLength(1);
    edit({ noteSplits: [{ noteId: 'n0', atSeconds: 0.2 }] });
    expect(asked).toHaveLength(2);
    asked[1]!.answer([level('n0a')]);
    asked[0]!.answer([level('stale')]);
    await vi.waitFor(() => expect(store.getState().live.leadNotes.levels).toEqual([level('n0a')]));
    await Promise.resolve();
    expect(store.getState().live.leadNotes.levels).toEqual([level('n0a')]);
    stop();
  });

  it('keeps the chosen notes through an edit and clears them for a new analysis', () => {
    const store = analysedStore();
    const notes = createLeadNotes(store, levelsService().service);
    const stop = notes.follow();
    notes.select(['n0']);
    store.dispatch({ type: 'lead', action: { type: 'edit', settings: { ...selectLead(store.getState()).settings, correctionAmount: 0.2 }, group: null } });
    expect(store.getState().live.leadNotes.selectedIds).toEqual(['n0']);
    store.dispatch({ type: 'lead', action: { type: 'analyse/succeeded', analysis: { ...notesAnalysis('an-2', 2), assetId: 'asset-1' } } });
    expect(store.getState().live.leadNotes.selectedIds).toEqual([]);
    stop();
  });

  it('asks nothing outside the desktop shell', () => {
    const { service, asked } = levelsService();
    const stop = createLeadNotes(analysedStore(false), service).follow();
    expect(asked).toHaveLength(0);
    stop();
  });
});
