import { isDesktopShell } from '../bridge';
import { parsePlanned } from '../jsonPieces';
import type { PreparedReply, SaveRequest, StagedBacking } from '../records';
import { readersAvailable, replyReader } from '../replyWorkers';
import { breathe } from '../slices';
import { desktopRequired, invokeBytes, invokeCommand, invokeElsewhere, invokeRaw, normaliseError, REPLY_NOT_READ } from './invoke';

const utf8Decoder = new TextDecoder();

/**
 * The prepared session's manifest, the size of a song's analyses: a worker fetches it and finds
 * its pieces, and the page parses one piece at a time between its own work.
 */
async function preparedElsewhere(path: string): Promise<PreparedReply> {
  const reply = await invokeElsewhere('prepare_session', { path }, replyReader({ kind: 'json' }));
  try {
    if (reply.kind !== 'json') throw new Error(REPLY_NOT_READ);
    return (await parsePlanned(reply.bytes, reply.plan, breathe)) as PreparedReply;
  } catch (failure) {
    throw normaliseError(failure, 'prepare_session');
  }
}

export const sessionCommands = {
  saveSession: (request: SaveRequest) => invokeCommand<void>('save_session', request),
  prepareSession: async (path: string) => {
    if (readersAvailable()) return preparedElsewhere(path);
    const bytes = await invokeCommand<Uint8Array>('prepare_session', { path });
    try {
      return JSON.parse(utf8Decoder.decode(bytes)) as PreparedReply;
    } catch (failure) {
      throw normaliseError(failure, 'prepare_session');
    }
  },
  preparedBacking: (ticket: string) => invokeBytes('prepared_backing', { ticket }),
  activateSession: (ticket: string) => invokeCommand<void>('activate_session', { ticket }),
  stageBacking: async (bytes: Uint8Array) => {
    if (!isDesktopShell()) {
      throw desktopRequired('stage_backing', 'Open the desktop app to save sessions.');
    }
    return invokeRaw<StagedBacking>('stage_backing', bytes);
  },
};
