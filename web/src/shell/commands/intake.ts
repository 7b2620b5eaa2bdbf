// Reading a recording in and analysing it.
import type { AnalyseRequest, AudioMetadata, ImportRequest, PitchAnalysis } from '../../domain/audio';
import { invokeCommand, invokeStream } from './invoke';

export const intakeCommands = {
  importAudio: (request: ImportRequest) => invokeCommand<AudioMetadata>('import_audio', request),
  previewAudio: (request: ImportRequest) => invokeCommand<Uint8Array>('preview_audio', request),
  originalAudio: (request: AnalyseRequest) => invokeCommand<Uint8Array>('original_audio', request),
  /** The recording's file bytes as they arrive, for playback. */
  originalAudioStream: (request: AnalyseRequest) => invokeStream('original_audio', request),
  analyse: (request: AnalyseRequest) => invokeCommand<PitchAnalysis>('analyse_audio', request),
  foldedPitch: (analysisId: string) =>
    invokeCommand<PitchAnalysis | null>('folded_pitch', { analysisId }),
};
