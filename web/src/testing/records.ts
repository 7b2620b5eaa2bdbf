// Records for tests, complete with every required field; a test names only what it is about.
import type { CorrectedAudio, PitchAnalysis, SungNote, TuningSettings } from '../domain/audio';

export function tuningSettings(extra: Partial<TuningSettings> = {}): TuningSettings {
  return {
    profile: 'natural',
    preserveFormants: true,
    preserveVibrato: true,
    keyOverride: null,
    correctionAmount: 0.5,
    correctionSpeedMs: 100,
    noteOverrides: [],
    ...extra,
  };
}

export function correctedAudio(extra: Partial<CorrectedAudio> = {}): CorrectedAudio {
  return {
    noteGainEnvelopeVersion: 2,
    pitchFrames: [],
    timingMoves: [],
    correctedNotes: 0,
    peakGainDb: 0,
    warnings: [],
    renderId: 'render-1',
    assetId: 'asset-1',
    durationSeconds: 10,
    ...extra,
  };
}

export function sungNote(id: string, start: number, end: number, measuredMidi = 60): SungNote {
  return { id, startSeconds: start, endSeconds: end, measuredMidi, suggestedMidi: Math.round(measuredMidi), confidence: 1 };
}

/** An analysis of `notes` one-second notes, numbered as the engine numbers them: "<id>-note-<i>". */
export function notesAnalysis(analysisId: string, notes: number): PitchAnalysis {
  return {
    analysisId,
    assetId: 'asset-1',
    frames: [],
    notes: Array.from({ length: notes }, (_, index) => sungNote(`${analysisId}-note-${index}`, index, index + 0.8)),
    keyCandidates: [],
    warnings: [],
  };
}
