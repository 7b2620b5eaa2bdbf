import { isDesktopShell } from '../bridge';
import { parsePlanned } from '../jsonPieces';
import type { PreparedReply, SaveRequest, StagedBacking } from '../records';
import { readersAvailable, replyReader } from '../replyWorkers';
import { breathe } from '../slices';
import { desktopRequired, invokeCommand, invokeElsewhere, invokeRaw, normaliseError } from './invoke';

const utf8Decoder = new TextDecoder();

const NOT_READ = 'The reply could not be read.';

/**
 * The prepared session's manifest, the size of a song's analyses: a worker fetches it and finds
 * its pieces, and the page parses one piece at a time between its own work.
 */
async function preparedElsewhere(path: string): Promise<PreparedReply> {
  const reply = await invokeElsewhere('prepare_session', { path }, replyReader({ kind: 'json' }));
  try {
    if (reply.kind !== 'json') throw new Error(NOT_READ);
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
  /** The backing's bytes, fetched and read by a worker where there are workers. */
  preparedBacking: async (ticket: string) => {
    if (!readersAvailable()) return invokeCommand<Uint8Array>('prepared_backing', { ticket });
    const reply = await invokeElsewhere('prepared_backing', { ticket }, replyReader({ kind: 'bytes' }));
    if (reply.kind !== 'bytes') throw normaliseError(new Error(NOT_READ), 'prepared_backing');
    return reply.bytes;
  },
  activateSession: (ticket: string) => invokeCommand<void>('activate_session', { ticket }),
  stageBacking: async (bytes: Uint8Array) => {
    if (!isDesktopShell()) {
      throw desktopRequired('stage_backing', 'Open the desktop app to save sessions.');
    }
    return invokeRaw<StagedBacking>('stage_backing', bytes);
  },
};
