import { describe, expect, it } from 'vitest';
import { sungNote, tuningSettings } from '../../testing/records';
import type { AudioMetadata, PitchAnalysis, SongChord } from '../audio';
import { defaultSessionState, sessionReducer, type SessionState } from '../session';
import { harmonyMarking } from './edits';
import type { HarmonyTrack } from './model';

const native: HarmonyTrack = { id: 'h1', name: '', steps: 2, levelDb: -6, pan: -0.35, mute: false, solo: false, offSections: [] };
const imported: HarmonyTrack = { ...native, id: 'f1', steps: 0, source: { fileId: 'file-1', fileName: 'take.wav' }, followChords: false };
const CHORD: SongChord = { start: 0, end: 2, root: 0, quality: 'maj' };

describe('harmonyMarking availability', () => {
  it.each([
    ['no voices', [], [CHORD], undefined, false],
    ['a native voice without chords', [native], [], false, true],
    ['a native voice with chords', [native], [CHORD], true, true],
    ['only an imported voice', [imported], [CHORD], true, false],
  ])('%s', (_label, tracks, chords, chordAvailable, holdAvailable) => {
    const marking = harmonyMarking(tuningSettings({ chords }), tracks, () => {});
    expect(marking.harmonyChordAvailable).toBe(chordAvailable);
    expect(marking.harmonyHoldAvailable).toBe(holdAvailable);
  });
});

describe('harmonyMarking edits', () => {
  const AUDIO: AudioMetadata = {
    assetId: 'asset-1', fileName: 'take.wav', format: 'wav', durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16,
  };
  const ANALYSIS: PitchAnalysis = {
    analysisId: 'analysis-1', assetId: 'asset-1', frames: [], keyCandidates: [], warnings: [],
    notes: [sungNote('n1', 0, 1, 60), sungNote('n2', 1.2, 2.2, 62)],
  };
  const ALL_ON = { import: true, analysis: true, tuning: true, playback: true, export: true };

  /** Runs one marking choice against the current session, as the frame does on each render. */
  function mark(state: SessionState, choose: (marking: ReturnType<typeof harmonyMarking>) => void): SessionState {
    let next = state;
    choose(harmonyMarking(state.settings, [native], (settings, group) => {
      next = sessionReducer(next, { type: 'edit', settings, group });
    }));
    return next;
  }

  const start = [
    { type: 'import/succeeded', audio: AUDIO },
    { type: 'analyse/succeeded', analysis: ANALYSIS },
  ] as const;
  const analysed = start.reduce(sessionReducer, defaultSessionState(ALL_ON));

  it('coalesces repeated chord choices into one step, and undo restores the settings before them', () => {
    let state = mark(analysed, (m) => m.onHarmonyChordNotes(['n1'], true));
    state = mark(state, (m) => m.onHarmonyChordNotes(['n2'], true));
    expect(state.settings.harmonyChordNotes).toEqual(['n1', 'n2']);
    state = sessionReducer(state, { type: 'undo' });
    expect(state.settings).toEqual(analysed.settings);
    expect(state.settings.harmonyChordNotes).toBeUndefined();
  });

  it('keeps a hold choice after a chord choice as its own step, moving the note between the lists', () => {
    let state = mark(analysed, (m) => m.onHarmonyChordNotes(['n1', 'n2'], true));
    state = mark(state, (m) => m.onHarmonyHoldNotes(['n2'], true));
    expect(state.settings.harmonyChordNotes).toEqual(['n1']);
    expect(state.settings.harmonyHoldNotes).toEqual(['n2']);
    expect(state.history.lastGroup).toBe('harmony-hold');
    state = sessionReducer(state, { type: 'undo' });
    expect(state.settings.harmonyChordNotes).toEqual(['n1', 'n2']);
    expect(state.settings.harmonyHoldNotes).toBeUndefined();
    state = mark(state, (m) => m.onHarmonyChordNotes(['n1', 'n2'], false));
    expect(state.settings.harmonyChordNotes).toBeUndefined();
  });
});
