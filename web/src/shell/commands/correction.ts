import type { CorrectedAudio, NoteLevel, NoteTiming, TuneRequest } from '../../domain/audio';
import type { NotePreviewRequest, RenderRequest } from '../records';
import type { CommandRequest } from '../bridge';
import { invokeBytes, invokeCommand, invokeElsewhere, invokeStream, withCleanSettings, type SentElsewhere } from './invoke';

export const correctionCommands = {
  tune: (request: TuneRequest) =>
    invokeCommand<CorrectedAudio>('tune_audio', withCleanSettings(request)),
  correctedAudio: (request: RenderRequest) => invokeBytes('corrected_audio', request),
  /** The render's WAV bytes as they arrive, for playback. */
  correctedAudioStream: (request: RenderRequest) => invokeStream('corrected_audio', request),
  /** The same bytes fetched and read by another thread (`send`), which answers with what it made of them. */
  correctedAudioElsewhere: <R extends SentElsewhere>(request: RenderRequest, send: (request: CommandRequest) => Promise<R>) =>
    invokeElsewhere('corrected_audio', request, send),
  noteLevels: (request: TuneRequest) =>
    invokeCommand<NoteLevel[]>('note_levels', withCleanSettings(request)),
  resolveNoteTiming: (request: TuneRequest) =>
    invokeCommand<NoteTiming[]>('resolve_note_timing', withCleanSettings(request)),
  previewNote: (request: NotePreviewRequest) =>
    invokeCommand<Uint8Array>('preview_note', withCleanSettings(request)),
};
