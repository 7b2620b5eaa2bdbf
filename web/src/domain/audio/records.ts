// The records that cross the command channel, under the back end's names and JSON keys. Replies
// are trusted as the back end wrote them; nothing here validates.

type AudioFormat = 'wav';
export type Scale = 'major' | 'minor' | 'chromatic';
export type PitchClass = 'C' | 'C#' | 'D' | 'D#' | 'E' | 'F' | 'F#' | 'G' | 'G#' | 'A' | 'A#' | 'B';
type CorrectionProfile = 'natural';

/** The twelve classes in number order: the index is the number `ChordSpan` uses (C = 0). */
export const PITCH_CLASSES: readonly PitchClass[] = [
  'C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B',
];

export interface MusicalKey {
  tonic: PitchClass;
  scale: Scale;
}

export interface AudioMetadata {
  assetId: string;
  fileName: string;
  format: AudioFormat;
  durationSeconds: number;
  sampleRateHz: number;
  channels: number;
  bitDepth: number;
}

export interface PitchFrame {
  timeSeconds: number;
  frequencyHz: number | null;
  confidence: number;
}

export interface SungNote {
  id: string;
  startSeconds: number;
  endSeconds: number;
  measuredMidi: number;
  suggestedMidi: number | null;
  confidence: number;
}

export interface KeyCandidate {
  key: MusicalKey;
  confidence: number;
}

export interface PitchAnalysis {
  analysisId: string;
  assetId: string;
  frames: PitchFrame[];
  notes: SungNote[];
  keyCandidates: KeyCandidate[];
  warnings: string[];
}

export type NoteOverride =
  | { mode: 'target'; noteId: string; midi: number }
  | { mode: 'unchanged'; noteId: string };

export interface NoteGain {
  noteId: string;
  gainDb: number;
}

export interface NoteCorrection {
  noteId: string;
  amount: number;
}

export interface NoteLength {
  noteId: string;
  durationSeconds: number;
}

export interface NoteTiming {
  noteId: string;
  offsetSeconds: number;
}

export interface NoteAttack {
  noteId: string;
  amount: number;
  shiftCents: number;
  durationMs: number;
}

export interface NoteSplit {
  noteId: string;
  atSeconds: number;
}

export interface NoteMerge {
  noteIds: [string, string];
}

export interface QuantizationSettings {
  enabled: boolean;
  bpm: number;
  phaseSeconds: number;
  subdivision: 1 | 2 | 4;
  strength: number;
}

export interface VibratoControl {
  reduction: number;
  limitCents: number | null;
}

export interface NoteVibrato {
  noteId: string;
  reduction: number;
  limitCents: number | null;
}

/** A song marker on the recording's timeline; page-only. */
export interface SongMarker {
  id: string;
  label: string;
  seconds: number;
}

/** A chord of the song as the page keeps it; page-only (the back end sees `ChordSpan`s). */
export interface SongChord {
  start: number;
  end: number;
  root: number;
  quality: string;
  /** From detection; absent for a chord the user set or changed. */
  confidence?: number;
}

/**
 * The settings as the back end reads them. Optional lists and values mean the same as empty or
 * none when absent; the required keys are always present.
 */
interface BackendTuningSettings {
  noteGain?: NoteGain[];
  noteCorrection?: NoteCorrection[];
  noteLengths?: NoteLength[];
  noteTiming?: NoteTiming[];
  vibrato?: VibratoControl;
  noteVibrato?: NoteVibrato[];
  noteAttacks?: NoteAttack[];
  noteSplits?: NoteSplit[];
  noteMerges?: NoteMerge[];
  quantization?: QuantizationSettings | null;
  profile: CorrectionProfile;
  preserveFormants: boolean;
  preserveVibrato: boolean;
  vibratoAmount?: number;
  keyOverride: MusicalKey | null;
  correctionAmount: number;
  correctionSpeedMs: number;
  noteOverrides: NoteOverride[];
}

/** The page's settings: the back end's keys plus four that never leave the page. */
export interface TuningSettings extends BackendTuningSettings {
  markers?: SongMarker[];
  chords?: SongChord[];
  harmonyChordNotes?: string[];
  harmonyHoldNotes?: string[];
}

/** What `cleanSettings` returns: no page-only keys, and noteGain always present. */
export type CleanedSettings = BackendTuningSettings & { noteGain: NoteGain[] };

interface ProcessingStats {
  sections: number;
  reusedSections: number;
  processedSeconds: number;
}

export interface TimingMove {
  sourceStartSeconds: number;
  sourceEndSeconds: number;
  sourceSeconds: number;
  targetSeconds: number;
}

export interface CorrectedAudio {
  processing?: ProcessingStats;
  /** Absent stands for version 1. */
  noteGainEnvelopeVersion?: number;
  pitchFrames: PitchFrame[];
  timingMoves: TimingMove[];
  correctedNotes: number;
  peakGainDb: number;
  warnings: string[];
  renderId: string;
  assetId: string;
  durationSeconds: number;
}

export interface NoteLevel {
  noteId: string;
  rmsDbfs: number | null;
  peakDbfs: number | null;
}

export interface ChordSpan {
  start: number;
  end: number;
  root: number;
  tones: number[];
}

interface NoteSemitones {
  noteId: string;
  semitones: number;
}

export interface HarmonyRequest {
  analysisId: string;
  settings: TuningSettings;
  key: MusicalKey | null;
  steps: number;
  noteSemitones?: NoteSemitones[];
  chords: ChordSpan[];
  followChords: boolean;
  chordNotes: string[];
  holdNotes: string[];
}

export interface ImportedHarmonyRequest {
  analysisId: string;
  settings: TuningSettings;
  voiceKey: string;
  chords: ChordSpan[];
  chordNotes: string[];
}

export interface ImportRequest {
  sourcePath: string;
}

export interface AnalyseRequest {
  assetId: string;
}

export interface TuneRequest {
  analysisId: string;
  settings: TuningSettings;
}

export interface ExportRequest {
  renderId: string;
  destinationPath: string;
  format: AudioFormat;
}

export interface ExportResult {
  outputPath: string;
  renderId: string;
}

export interface ImplementedFeatures {
  import: boolean;
  analysis: boolean;
  tuning: boolean;
  playback: boolean;
  export: boolean;
}

export interface AppStatus {
  version: string;
  implemented: ImplementedFeatures;
}
