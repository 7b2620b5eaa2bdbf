// Further singers' recordings beside the lead vocal.
import type { AudioMetadata } from '../../domain/audio';
import type { ImportVocalRequest } from '../records';
import { invokeCommand } from './invoke';

export const trackCommands = {
  importVocalTrack: (request: ImportVocalRequest) =>
    invokeCommand<AudioMetadata>('import_vocal_track', request),
  removeVocalTrack: (id: string) => invokeCommand<void>('remove_vocal_track', { id }),
};
