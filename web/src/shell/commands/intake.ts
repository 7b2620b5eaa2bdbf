// Reading a recording in and analysing it.
import type { AnalyseRequest, AudioMetadata, ImportRequest, PitchAnalysis } from '../../domain/audio';
import type { CommandRequest } from '../bridge';
import { invokeBytes, invokeCommand, invokeElsewhere, invokeStream, type SentElsewhere } from './invoke';

export const intakeCommands = {
  importAudio: (request: ImportRequest) => invokeCommand<AudioMetadata>('import_audio', request),
  previewAudio: (request: ImportRequest) => invokeCommand<Uint8Array>('preview_audio', request),
  originalAudio: (request: AnalyseRequest) => invokeBytes('original_audio', request),
  /** The recording's file bytes as they arrive, for playback. */
  originalAudioStream: (request: AnalyseRequest) => invokeStream('original_audio', request),
  /** The same bytes fetched and read by another thread (`send`), which answers with what it made of them. */
  originalAudioElsewhere: <R extends SentElsewhere>(request: AnalyseRequest, send: (request: CommandRequest) => Promise<R>) =>
    invokeElsewhere('original_audio', request, send),
  analyse: (request: AnalyseRequest) => invokeCommand<PitchAnalysis>('analyse_audio', request),
  foldedPitch: (analysisId: string) =>
    invokeCommand<PitchAnalysis | null>('folded_pitch', { analysisId }),
};
