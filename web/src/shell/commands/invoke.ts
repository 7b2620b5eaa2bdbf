// What every command group shares: sending a command by its table name and turning any failure
// into an AppError-shaped value.
import {
  BROWSER_PREVIEW_MESSAGE,
  backendUnavailable,
  cleanSettings,
  isAppError,
  type AppError,
  type TuneRequest,
} from '../../domain/audio';
import { EARLIER_START, NO_TOKEN } from '../../domain/frame';
import {
  caughtUpTo,
  commandRequest,
  isDesktopShell,
  noteRejection,
  rawCommandRequest,
  shellBridge,
  TOKEN_REFUSAL,
  sendCommand,
  streamCommand,
  type CommandRequest,
  type SendOptions,
} from '../bridge';
import { requestBody } from '../requestBody';
import { readersAvailable, replyReader, REPLY_NOT_READ, type ReaderReply } from '../replyWorkers';
import type { CommandName } from '../commandNames.generated';

/**
 * Any failure as an AppError: a well-formed error value keeps exactly its three fields; anything
 * else (the shell's text refusals, a lost connection) means the service could not be reached,
 * except serve mode's refusal of the page's token, which the service did answer: the address is
 * from an earlier start, or has no token, and the message says so as the toolbar does.
 */
export function normaliseError(failure: unknown, operation: string): AppError {
  if (isAppError(failure)) return { code: failure.code, operation: failure.operation, message: failure.message };
  if (failure === TOKEN_REFUSAL) {
    return { ...backendUnavailable(operation), message: (shellBridge()?.token === undefined ? NO_TOKEN : EARLIER_START).text };
  }
  return backendUnavailable(operation);
}

export function desktopRequired(operation: string, message: string): AppError {
  return { code: 'desktop_required', operation, message };
}

/** Sends a command with JSON arguments: {request, ...extras}, the extras alone, or nothing. */
export async function invokeCommand<T>(
  command: CommandName,
  request?: unknown,
  extras?: Record<string, unknown>,
  options?: SendOptions,
): Promise<T> {
  if (!isDesktopShell()) throw desktopRequired(command, BROWSER_PREVIEW_MESSAGE);
  const args = request === undefined ? extras : { request, ...extras };
  try {
    return (await sendCommand(command, { kind: 'json', args }, options)) as T;
  } catch (failure) {
    throw normaliseError(failure, command);
  }
}

/** Sends a command with JSON arguments, as `invokeCommand` does, for a byte reply read as it arrives. */
export async function invokeStream(
  command: CommandName,
  request: unknown,
  extras?: Record<string, unknown>,
): Promise<ReadableStream<Uint8Array>> {
  if (!isDesktopShell()) throw desktopRequired(command, BROWSER_PREVIEW_MESSAGE);
  try {
    return await streamCommand(command, { kind: 'json', args: { request, ...extras } });
  } catch (failure) {
    throw normaliseError(failure, command);
  }
}

/** What the thread that sent a command tells of its answer: the reply's number and a refusal, if any. */
export type SentElsewhere = { seq: number } & ({ kind: 'rejected'; rejected: unknown } | { kind: string });

/**
 * Sends a command with JSON arguments from another thread: `send` hands it the request and
 * resolves with what that thread made of the answer. Events sent before the reply arrive first,
 * and a refusal or a failure of `send` rejects as `invokeCommand` does.
 */
export async function invokeElsewhere<R extends SentElsewhere>(
  command: CommandName,
  request: unknown,
  send: (request: CommandRequest) => Promise<R>,
): Promise<R> {
  if (!isDesktopShell()) throw desktopRequired(command, BROWSER_PREVIEW_MESSAGE);
  return sentElsewhere(command, () => commandRequest(command, { request }), send);
}

async function sentElsewhere<R extends SentElsewhere>(
  command: CommandName,
  made: () => CommandRequest | Promise<CommandRequest>,
  send: (request: CommandRequest) => Promise<R>,
): Promise<R> {
  try {
    // A request made at once is sent at once: the page's next render, already queued behind the
    // caller, would otherwise run before the other thread starts fetching.
    const pending = made();
    const request = pending instanceof Promise ? await pending : pending;
    const reply = await send(request);
    await caughtUpTo(reply.seq);
    if (reply.kind === 'rejected') {
      const { rejected } = reply as { rejected: unknown };
      noteRejection(rejected, request.init.headers);
      throw rejected;
    }
    return reply;
  } catch (failure) {
    throw normaliseError(failure, command);
  }
}

/**
 * `invokeRaw` from another thread, as `invokeElsewhere` sends JSON arguments: the body is made as
 * `invokeRaw` makes it (a song-sized one a blob), and `send` hands it over with the address.
 */
async function invokeRawElsewhere<R extends SentElsewhere>(
  command: CommandName,
  bytes: Uint8Array | Blob,
  send: (request: CommandRequest) => Promise<R>,
  owned = false,
): Promise<R> {
  const made = async () => {
    // Handed to the other thread as a blob: a message would clone all of a view's larger buffer.
    return rawCommandRequest(command, await requestBody(bytes, owned));
  };
  return sentElsewhere(command, made, send);
}

export { REPLY_NOT_READ };

function bytesOf(reply: ReaderReply, command: CommandName): Uint8Array {
  if (reply.kind !== 'bytes') throw normaliseError(new Error(REPLY_NOT_READ), command);
  return reply.bytes;
}

/**
 * A command with JSON arguments whose reply is bytes, resolved as `invokeCommand` resolves it;
 * where the page has workers, one fetches and reads the reply and moves its bytes to the page, so
 * that a song-length reply never holds the page's thread.
 */
export async function invokeBytes(command: CommandName, request: unknown): Promise<Uint8Array> {
  if (!readersAvailable()) return invokeCommand<Uint8Array>(command, request);
  return bytesOf(await invokeElsewhere(command, request, replyReader({ kind: 'bytes' })), command);
}

/** `invokeRaw` for a reply of bytes, read as `invokeBytes` reads one. */
export async function invokeRawBytes(command: CommandName, bytes: Uint8Array | Blob, owned = false): Promise<Uint8Array> {
  if (!readersAvailable()) return invokeRaw<Uint8Array>(command, bytes, undefined, owned);
  return bytesOf(await invokeRawElsewhere(command, bytes, replyReader({ kind: 'bytes' }), owned), command);
}

/**
 * Sends a command with a raw body (bytes, or a blob made for it) and header fields; no shell check
 * of its own. `owned`: the bytes were built for this request and may be left empty by sending them.
 */
export async function invokeRaw<T>(
  command: CommandName,
  bytes: Uint8Array | Blob,
  headers?: Record<string, string>,
  owned = false,
): Promise<T> {
  try {
    return (await sendCommand(command, { kind: 'raw', bytes, headers, owned })) as T;
  } catch (failure) {
    throw normaliseError(failure, command);
  }
}

export function withCleanSettings<R extends { settings: TuneRequest['settings'] }>(request: R): R {
  return { ...request, settings: cleanSettings(request.settings) };
}
