import { describe, expect, it } from 'vitest';
import { correctedAudio as corrected, sungNote as note } from '../../testing/records';
import type { AppError, AudioMetadata, CorrectedAudio, PitchAnalysis, SungNote, TuningSettings } from '../audio';
import {
  MAX_HISTORY_SNAPSHOTS,
  defaultSessionState,
  isRenderStale,
  sessionReducer,
  sessionView,
  settingsKey,
  type SessionAction,
  type SessionState,
} from '.';

const ALL_ON = { import: true, analysis: true, tuning: true, playback: true, export: true };

const audio: AudioMetadata = {
  assetId: 'asset-1',
  fileName: 'vocal.wav',
  format: 'wav',
  durationSeconds: 10,
  sampleRateHz: 48000,
  channels: 1,
  bitDepth: 24,
};

function analysis(id = 'analysis-1', notes: SungNote[] = [note('n1', 0, 1), note('n2', 1, 2)]): PitchAnalysis {
  return { analysisId: id, assetId: 'asset-1', frames: [], notes, keyCandidates: [], warnings: [] };
}

const failure: AppError = { code: 'internal', operation: 'tune_audio', message: 'The render stopped.' };

function run(state: SessionState, ...actions: SessionAction[]): SessionState {
  return actions.reduce(sessionReducer, state);
}

/** A vocal imported and analysed with every capability on. */
function analysed(): SessionState {
  return run(defaultSessionState(ALL_ON), { type: 'import/succeeded', audio }, { type: 'analyse/succeeded', analysis: analysis() });
}

function edited(state: SessionState, change: Partial<TuningSettings>, group?: string): SessionState {
  return sessionReducer(state, { type: 'edit', settings: { ...state.settings, ...change }, group });
}

/** Analysed and rendered with the current settings. */
function rendered(extra: Partial<CorrectedAudio> = {}): SessionState {
  return run(analysed(), { type: 'render/started' }, { type: 'render/succeeded', render: corrected(extra) });
}

describe('sessionReducer: no-ops return the same state', () => {
  const folded = analysis('analysis-1');
  const cases: [string, SessionState, SessionAction][] = [
    ['undo with an empty past', analysed(), { type: 'undo' }],
    ['redo with an empty future', analysed(), { type: 'redo' }],
    ['a fold for another analysis id', analysed(), { type: 'analyse/folded', analysisId: 'analysis-2', folded }],
    ['a fold while the analysis is not ready', run(analysed(), { type: 'analyse/started' }),
      { type: 'analyse/folded', analysisId: 'analysis-1', folded }],
    ['the same capabilities', analysed(), { type: 'capabilities', implemented: { ...ALL_ON } }],
    ['the loop already set', analysed(), { type: 'review/loop', loop: null }],
    ['an action of another part of the page', analysed(), { type: 'connection/statusLoaded' } as unknown as SessionAction],
  ];
  it.each(cases)('%s', (_name, state, action) => {
    expect(sessionReducer(state, action)).toBe(state);
  });

  it('keeps every part an action does not change, settings included', () => {
    const before = rendered();
    const after = sessionReducer(before, { type: 'review/source', source: 'original' });
    for (const part of ['capabilities', 'source', 'analysis', 'settings', 'history', 'render', 'exportState'] as const) {
      expect(after[part]).toBe(before[part]);
    }
    const edit = edited(before, { correctionAmount: 0.7 });
    for (const part of ['capabilities', 'source', 'analysis', 'render', 'review'] as const) {
      expect(edit[part]).toBe(before[part]);
    }
  });
});

describe('sessionReducer: undo steps', () => {
  const steps = (state: SessionState) => state.history.past.length;
  it.each([
    ['two "amount" edits are one step', (s: SessionState) => edited(edited(s, { correctionAmount: 0.6 }, 'amount'), { correctionAmount: 0.7 }, 'amount'), 1],
    ['"render/started" between them makes two', (s: SessionState) =>
      edited(run(edited(s, { correctionAmount: 0.6 }, 'amount'), { type: 'render/started' }), { correctionAmount: 0.7 }, 'amount'), 2],
    ['an ungrouped edit after them adds a third', (s: SessionState) =>
      edited(edited(run(edited(s, { correctionAmount: 0.6 }, 'amount'), { type: 'render/started' }), { correctionAmount: 0.7 }, 'amount'),
        { preserveFormants: false }), 3],
    ['an edit of the same group after an undo is a new step', (s: SessionState) =>
      edited(run(edited(edited(s, { correctionAmount: 0.6 }, 'amount'), { correctionSpeedMs: 50 }, 'speed'), { type: 'undo' }),
        { correctionAmount: 0.8 }, 'amount'), 2],
  ])('%s', (_name, act, count) => {
    expect(steps(act(analysed()))).toBe(count);
  });

  it('one undo of a group returns to the settings before its first edit', () => {
    const start = analysed();
    const after = run(edited(edited(start, { correctionAmount: 0.6 }, 'chords'), { correctionAmount: 0.7 }, 'chords'), { type: 'undo' });
    expect(after.settings).toBe(start.settings);
    expect(after.history.future).toHaveLength(1);
  });

  it('records an edit equal to the current settings and empties the redo list', () => {
    const undone = run(edited(analysed(), { correctionAmount: 0.6 }), { type: 'undo' });
    const same = sessionReducer(undone, { type: 'edit', settings: undone.settings });
    expect(same.history.past).toHaveLength(1);
    expect(same.history.future).toHaveLength(0);
  });

  it('keeps at most the reader\'s limit of snapshots, giving up the oldest undo steps first', () => {
    let state = analysed();
    const first = state.settings;
    for (let i = 0; i < MAX_HISTORY_SNAPSHOTS + 5; i += 1) state = edited(state, { correctionAmount: (i % 100) / 100 });
    expect(state.history.past).toHaveLength(MAX_HISTORY_SNAPSHOTS);
    expect(state.history.past).not.toContain(first);
    state = run(state, { type: 'undo' }, { type: 'undo' });
    expect(state.history.past.length + state.history.future.length).toBe(MAX_HISTORY_SNAPSHOTS);
    state = edited(state, { correctionAmount: 0.33 });
    expect(state.history.past.length + state.history.future.length).toBe(MAX_HISTORY_SNAPSHOTS - 1);
  });
});

describe('sessionReducer and sessionView: render and export', () => {
  const marker = { id: 'm1', label: 'Verse', seconds: 1 };
  const exportResult = { outputPath: '/home/you/vocal-tuned.wav', renderId: 'render-1' };
  type Row = [string, () => SessionState, string, string, string];
  const rows: Row[] = [
    ['a marker-only edit keeps the render current and the export',
      () => edited(run(rendered(), { type: 'export/succeeded', result: exportResult }), { markers: [marker] }),
      'current', 'done', 'exported'],
    ['undo of that marker edit removes it and keeps the render current',
      () => run(edited(rendered(), { markers: [marker] }), { type: 'undo' }), 'current', 'ready', 'review'],
    ['a changed setting makes the render stale', () => edited(rendered(), { correctionAmount: 0.9 }), 'stale', 'unavailable', 'tuning'],
    ['undo back to the rendered settings makes it current again',
      () => run(edited(rendered(), { correctionAmount: 0.9 }), { type: 'undo' }), 'current', 'ready', 'review'],
    ['adding and removing an edit leaves the render current',
      () => edited(edited(rendered(), { noteGain: [{ noteId: 'n1', gainDb: 2 }] }), { noteGain: [] }), 'current', 'ready', 'review'],
    ['a gain of 1 dB baked with envelope version 1 is stale',
      () => run(edited(analysed(), { noteGain: [{ noteId: 'n1', gainDb: 1 }] }), { type: 'render/started' },
        { type: 'render/succeeded', render: corrected({ noteGainEnvelopeVersion: undefined }) }), 'stale', 'unavailable', 'tuning'],
    ['gains of 0 dB baked with envelope version 1 are current',
      () => run(edited(analysed(), { noteGain: [{ noteId: 'n1', gainDb: 0 }] }), { type: 'render/started' },
        { type: 'render/succeeded', render: corrected({ noteGainEnvelopeVersion: undefined }) }), 'current', 'ready', 'review'],
    ['"render/failed" after a render keeps it, stale with the reason',
      () => run(rendered(), { type: 'render/started' }, { type: 'render/failed', error: failure }), 'stale', 'unavailable', 'tuning'],
    ['"render/failed" without an earlier render is an error',
      () => run(analysed(), { type: 'render/started' }, { type: 'render/failed', error: failure }), 'error', 'unavailable', 'analysed'],
    ['"render/cancelled" after a render keeps it, stale',
      () => run(rendered(), { type: 'render/started' }, { type: 'render/cancelled' }), 'stale', 'unavailable', 'tuning'],
    ['a render in progress', () => run(rendered(), { type: 'render/started' }), 'rendering', 'unavailable', 'tuning'],
    ['an export in progress', () => run(rendered(), { type: 'export/started', phase: 'Encoding' }), 'current', 'busy', 'exporting'],
    ['an export saved', () => run(rendered(), { type: 'export/succeeded', result: exportResult }), 'current', 'done', 'exported'],
    ['an edit after the export returns it to idle',
      () => edited(run(rendered(), { type: 'export/succeeded', result: exportResult }), { correctionAmount: 0.1 }), 'stale', 'unavailable', 'tuning'],
  ];
  it.each(rows)('%s', (_name, make, render, exportKind, stage) => {
    const view = sessionView(make());
    expect([view.render.kind, view.exportState.kind, view.stage]).toEqual([render, exportKind, stage]);
  });

  it('says why a kept render is stale, and why nothing can be exported', () => {
    const kept = sessionView(run(rendered(), { type: 'render/started' }, { type: 'render/failed', error: failure }));
    expect(kept.render).toMatchObject({
      reason: 'Correction failed: The render stopped. Playing the last successful correction.',
    });
    // A failure's text without a full stop, or with no text at all, still reads as sentences.
    for (const [message, reason] of [
      ['Render helper exited', 'Correction failed: Render helper exited. Playing the last successful correction.'],
      ['', 'Correction failed: The correction could not be rendered. Playing the last successful correction.'],
    ]) {
      const said = sessionView(run(rendered(), { type: 'render/started' }, { type: 'render/failed', error: { ...failure, message } }));
      expect(said.render).toMatchObject({ reason });
    }
    const none = sessionView(run(analysed(), { type: 'render/started' }, { type: 'render/failed', error: failure }));
    expect(none.render).toEqual({ kind: 'error', title: 'Service unavailable', detail: 'The render stopped.' });
    expect(none.exportState).toEqual({ kind: 'unavailable', reason: 'No corrected recording to export yet.' });
  });

  it('returns the export to idle after every undo and redo', () => {
    const exported = run(edited(rendered(), { markers: [marker] }), { type: 'export/succeeded', result: { outputPath: '/x.wav', renderId: 'r' } });
    expect(sessionReducer(exported, { type: 'undo' }).exportState.kind).toBe('idle');
    expect(run(exported, { type: 'undo' }, { type: 'export/succeeded', result: exportResult }, { type: 'redo' }).exportState.kind).toBe('idle');
  });
});

describe('sessionReducer: recordings', () => {
  it('"import/failed" keeps the recording playable and analysed, at stage "error"', () => {
    const before = analysed();
    const after = run(before, { type: 'import/started', fileName: 'next.wav' }, { type: 'import/failed', error: failure });
    const view = sessionView(after);
    expect(view.stage).toBe('error');
    expect(view.recording).toMatchObject({ kind: 'error', retained: audio });
    expect(view.transport.enabled).toBe(true);
    expect(view.analysis.kind).toBe('ready');
    expect(after.analysis).toBe(before.analysis);
  });

  it('"import/succeeded" keeps the global choices and starts the per-note work afresh', () => {
    const before = edited(analysed(), {
      correctionAmount: 0.8,
      keyOverride: { tonic: 'D', scale: 'minor' },
      markers: [{ id: 'm', label: 'Chorus', seconds: 2 }],
      chords: [{ start: 0, end: 1, root: 0, quality: 'major', confidence: 1 }],
      harmonyHoldNotes: ['n1'],
      noteGain: [{ noteId: 'n1', gainDb: 3 }],
      noteSplits: [{ noteId: 'n1', atSeconds: 0.5 }],
    });
    const after = sessionReducer(before, { type: 'import/succeeded', audio: { ...audio, assetId: 'asset-2' } });
    expect(after.settings).toMatchObject({ correctionAmount: 0.8, keyOverride: null, markers: [], harmonyHoldNotes: ['n1'],
      noteGain: [], noteSplits: [], noteOverrides: [] });
    expect(after.settings).not.toHaveProperty('chords');
    expect(after.history.past).toHaveLength(0);
    expect(after.capabilities).toBe(before.capabilities);
  });
});

describe('sessionReducer: octave fold of target decisions', () => {
  const foldedNotes = [note('n1', 0, 1, 50.2), note('n2', 1, 2, 55), note('n3', 2, 3, 59.5), note('n4', 3, 4, 66), note('n5', 4, 5, 40)];
  const folded = analysis('analysis-1', foldedNotes);
  const cases: [string, string, number, number][] = [
    ['62 at 50.2 moves down to 50', 'n1', 62, 50],
    ['60 at 55 stays', 'n2', 60, 60],
    ['72 at 59.5 moves down to 60', 'n3', 72, 60],
    ['72 at 66 stays', 'n4', 72, 72],
  ];
  it.each(cases)('%s', (_name, noteId, midi, expected) => {
    const state = run(analysed(), { type: 'edit/note', override: { mode: 'target', noteId, midi } },
      { type: 'analyse/folded', analysisId: 'analysis-1', folded });
    expect(state.settings.noteOverrides).toEqual([{ mode: 'target', noteId, midi: expected }]);
  });

  it('never moves "unchanged", folds every snapshot, and keeps what does not move', () => {
    const base = run(analysed(), { type: 'edit/note', override: { mode: 'unchanged', noteId: 'n1' } });
    const moving = run(base, { type: 'edit/note', override: { mode: 'target', noteId: 'n3', midi: 72 } });
    const withGroup = edited(moving, { correctionAmount: 0.7 }, 'amount');
    const after = sessionReducer(withGroup, { type: 'analyse/folded', analysisId: 'analysis-1', folded });
    expect(after.history.past[0]).toBe(withGroup.history.past[0]);
    expect(after.history.past[1]).toBe(withGroup.history.past[1]);
    expect(after.history.past[2]).not.toBe(withGroup.history.past[2]);
    expect(after.settings.noteOverrides).toEqual([{ mode: 'unchanged', noteId: 'n1' }, { mode: 'target', noteId: 'n3', midi: 60 }]);
    expect(after.history.lastGroup).toBe('amount');
    expect(after.analysis).toMatchObject({ kind: 'ready', folded });
    expect(sessionView(after).analysis).toMatchObject({ analysis: folded });
  });
});

describe('settingsKey', () => {
  const base = defaultSessionState().settings;
  const same: [string, Partial<TuningSettings>, Partial<TuningSettings>][] = [
    ['an absent and an empty list', {}, { noteSplits: [], noteTiming: [], noteGain: [] }],
    ['page-only keys', {}, { markers: [{ id: 'm', label: 'A', seconds: 1 }], harmonyChordNotes: ['n1'] }],
    ['zero gains and neutral attacks', {},
      { noteGain: [{ noteId: 'n1', gainDb: 0 }], noteAttacks: [{ noteId: 'n1', amount: 0, shiftCents: 0, durationMs: 80 }] }],
    ['the order of overrides and gains',
      { noteOverrides: [{ mode: 'unchanged', noteId: 'b' }, { mode: 'unchanged', noteId: 'a' }], noteGain: [{ noteId: 'b', gainDb: 1 }, { noteId: 'a', gainDb: 2 }] },
      { noteOverrides: [{ mode: 'unchanged', noteId: 'a' }, { mode: 'unchanged', noteId: 'b' }], noteGain: [{ noteId: 'a', gainDb: 2 }, { noteId: 'b', gainDb: 1 }] }],
  ];
  it.each(same)('is the same across %s', (_name, a, b) => {
    expect(settingsKey({ ...base, ...a })).toBe(settingsKey({ ...base, ...b }));
  });

  it('differs for a change the render hears, and writes keys sorted', () => {
    expect(settingsKey({ ...base, correctionAmount: 0.6 })).not.toBe(settingsKey(base));
    const keys = Object.keys(JSON.parse(settingsKey(base)) as object);
    expect(keys).toEqual([...keys].sort());
  });

  it('is not stale without a done render', () => {
    expect(isRenderStale(analysed())).toBe(false);
  });
});

describe('sessionView: the effective analysis', () => {
  it('shows splits, reuses the result while the lists are the same, and shows the notes as detected when edits fail', () => {
    const split = edited(analysed(), { noteSplits: [{ noteId: 'n1', atSeconds: 0.5 }] });
    const view = sessionView(split).analysis;
    expect(view.kind === 'ready' && view.analysis.notes.map((n) => n.id)).toEqual(['n1:a', 'n1:b', 'n2']);
    const again = sessionView(edited(split, { correctionAmount: 0.2 })).analysis;
    expect(again.kind === 'ready' && view.kind === 'ready' && again.analysis === view.analysis).toBe(true);
    const broken = sessionView(edited(analysed(), { noteMerges: [{ noteIds: ['n2', 'n1'] }] })).analysis;
    expect(broken.kind === 'ready' && broken.analysis.notes.map((n) => n.id)).toEqual(['n1', 'n2']);
  });
});

describe('review playing and position', () => {
  it('records what the playback engine says, keeping the rest of the review', () => {
    const looped = run(analysed(), { type: 'review/loop', loop: { startSeconds: 1, endSeconds: 2 } });
    const played = run(looped, { type: 'review/playing', playing: true }, { type: 'review/position', positionSeconds: 4.5 });
    expect(played.review).toEqual({ source: 'original', playing: true, positionSeconds: 4.5, loop: { startSeconds: 1, endSeconds: 2 } });
    expect(played.settings).toBe(looped.settings);
  });
});

describe('the stepper', () => {
  const importing = run(defaultSessionState(ALL_ON), { type: 'import/started', fileName: 'vocal.wav' });
  const imported = run(defaultSessionState(ALL_ON), { type: 'import/succeeded', audio });
  const rendered = run(analysed(), { type: 'render/started' }, { type: 'render/succeeded', render: corrected() });
  const stale = run(rendered, { type: 'edit', settings: { ...rendered.settings, correctionAmount: 0.9 } });
  const cases: [string, SessionState, string, string[], Record<string, string>][] = [
    ['an empty page', defaultSessionState(ALL_ON), 'Import', [], {}],
    ['a file being read', importing, 'Import', [], { Import: 'Reading file…' }],
    ['an imported file', imported, 'Analyse', ['Import'], {}],
    ['an analysis running', run(imported, { type: 'analyse/started' }), 'Analyse', ['Import'], { Analyse: 'Listening…' }],
    ['an analysed vocal', analysed(), 'Tune', ['Import', 'Analyse'], {}],
    ['a render running', run(analysed(), { type: 'render/started' }), 'Tune', ['Import', 'Analyse'], { Tune: 'Rendering…' }],
    ['a current render', rendered, 'Review', ['Import', 'Analyse', 'Tune'], {}],
    ['a stale render', stale, 'Tune', ['Import', 'Analyse'], { Tune: 'Re-render needed' }],
    ['an export running', run(rendered, { type: 'export/started', phase: 'Encoding MP3…' }), 'Export',
      ['Import', 'Analyse', 'Tune', 'Review'], { Export: 'Encoding MP3…' }],
    ['an export without a phase', run(rendered, { type: 'export/started' }), 'Export', ['Import', 'Analyse', 'Tune', 'Review'], { Export: 'Exporting…' }],
  ];
  it.each(cases)('%s', (_name, state, current, completed, details) => {
    expect(sessionView(state).stepper).toEqual({ current, completed, details });
  });
});
