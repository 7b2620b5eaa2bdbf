import { isDesktopShell } from '../bridge';
import type { PreparedReply, SaveRequest, StagedBacking } from '../records';
import { desktopRequired, invokeCommand, invokeRaw, normaliseError } from './invoke';

const utf8Decoder = new TextDecoder();

export const sessionCommands = {
  saveSession: (request: SaveRequest) => invokeCommand<void>('save_session', request),
  prepareSession: async (path: string) => {
    const bytes = await invokeCommand<Uint8Array>('prepare_session', { path });
    try {
      return JSON.parse(utf8Decoder.decode(bytes)) as PreparedReply;
    } catch (failure) {
      throw normaliseError(failure, 'prepare_session');
    }
  },
  preparedBacking: (ticket: string) => invokeCommand<Uint8Array>('prepared_backing', { ticket }),
  activateSession: (ticket: string) => invokeCommand<void>('activate_session', { ticket }),
  stageBacking: async (bytes: Uint8Array) => {
    if (!isDesktopShell()) {
      throw desktopRequired('stage_backing', 'Open the desktop app to save sessions.');
    }
    return invokeRaw<StagedBacking>('stage_backing', bytes);
  },
};
