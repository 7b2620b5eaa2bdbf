// The studio's commands, made once: each reads the store and the live parts as they are when it
// runs, so none acts on a render's old picture of the song.
import { createFileCommands } from './fileCommands';
import { createFrameCommands } from './frameCommands';
import { createLeadEdits } from './leadEdits';
import { createRowCommands } from './rowCommands';
import type { StudioServices } from './services';

export function createStudioCommands(services: StudioServices) {
  const files = createFileCommands(services);
  return {
    ...files,
    ...createFrameCommands(services, files),
    ...createLeadEdits(services),
    ...createRowCommands(services, files.cancel),
  };
}

export type StudioCommands = ReturnType<typeof createStudioCommands>;
