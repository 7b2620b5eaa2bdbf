// The page's side of the desktop shell's bridge: finding the bridge object, and the command client
// over "/ipc/<command>". The contract itself is in bridgeContract.ts.
import type { ProgressChannel, VareluneBridge } from './bridgeContract';
import type { CommandName } from './commandNames.generated';
import { rejectionValue, replySequence } from './commandReply';
import { requestBody, sentElsewhere, type RawBody } from './requestBody';
import { fetchElsewhere } from './sendElsewhere';

export type {
  BridgeKind,
  DialogBridge,
  DialogFilter,
  OpenDialogOptions,
  ProgressChannel,
  SaveDialogOptions,
  VareluneBridge,
} from './bridgeContract';

/** The bridge when the page runs inside the desktop shell (window or serve mode). */
export function shellBridge(): VareluneBridge | undefined {
  const bridge = globalThis.__VARELUNE__;
  return typeof bridge === 'object' && bridge !== null ? bridge : undefined;
}

export function isDesktopShell(): boolean {
  return shellBridge() !== undefined;
}

/** Thrown when the page tries to reach the shell without one; normalised like any failure. */
class BridgeMissingError extends Error {
  constructor() {
    super('The desktop shell bridge is not present.');
    this.name = 'BridgeMissingError';
  }
}

function requireBridge(): VareluneBridge {
  const bridge = shellBridge();
  if (bridge === undefined) throw new BridgeMissingError();
  return bridge;
}

function serveToken(bridge: VareluneBridge): string | undefined {
  if (bridge.token !== undefined) return bridge.token;
  const hash = globalThis.location?.hash ?? '';
  const token = new URLSearchParams(hash.replace(/^#/, '')).get('token');
  return token === null || token === '' ? undefined : token;
}

type CommandBody =
  | { kind: 'json'; args?: Record<string, unknown> }
  | { kind: 'raw'; bytes: Uint8Array | Blob; headers?: Record<string, string>; owned?: boolean };

/** A progress channel's form inside JSON arguments. */
export function channelArgument(channel: ProgressChannel): { __varelune_channel: number } {
  return { __varelune_channel: channel.id };
}

export interface SendOptions {
  /** The request outlives the page: for a last word sent while the page goes (pagehide). */
  keepalive?: boolean;
}

function identity(bridge: VareluneBridge): Record<string, string> {
  const headers: Record<string, string> = {};
  const token = serveToken(bridge);
  if (token !== undefined) headers['x-varelune-token'] = token;
  if (bridge.page !== undefined) headers['x-varelune-page'] = bridge.page;
  return headers;
}

/**
 * A command with JSON arguments as a worker sends it itself: the address and everything `fetch`
 * needs, all of it cloneable. A song-sized reply then arrives, and is read, on the worker's thread.
 */
export interface CommandRequest {
  url: string;
  init: { method: 'POST'; headers: Record<string, string>; body: string | RawBody };
}

export function commandRequest(command: CommandName, args: Record<string, unknown>): CommandRequest {
  const headers = { ...identity(requireBridge()), 'content-type': 'application/json' };
  // A worker of the page resolves the path against its own script's address: the same origin.
  return { url: `/ipc/${encodeURIComponent(command)}`, init: { method: 'POST', headers, body: JSON.stringify(args) } };
}

/** A command with a raw body ready for `fetch`, as `commandRequest` makes one with JSON arguments. */
export function rawCommandRequest(command: CommandName, body: RawBody, fields?: Record<string, string>): CommandRequest {
  const headers = { ...identity(requireBridge()), ...fields, 'content-type': 'application/octet-stream' };
  return { url: `/ipc/${encodeURIComponent(command)}`, init: { method: 'POST', headers, body } };
}

/** Serve mode's refusal of a request without this run's token (status 403), as the shell words it. */
export const TOKEN_REFUSAL = 'This request lacks the token of this run of Varelune.';

/**
 * Tells the bridge when `rejection` is the refusal of the token the request named in `headers`:
 * the page's address is then from another start (or has no token), and says so at once, before
 * the event socket finds out.
 */
export function noteRejection(rejection: unknown, headers: Record<string, string>): void {
  if (rejection === TOKEN_REFUSAL) shellBridge()?.tokenRefused?.(headers['x-varelune-token']);
}

/** Resolves once every event and progress message sent before the reply numbered `seq` has arrived. */
export async function caughtUpTo(seq: number): Promise<void> {
  const bridge = requireBridge();
  if (bridge.caughtUp !== undefined && seq > 0) await bridge.caughtUp(seq);
}

/**
 * Sends one command and resolves with its answered response once every event sent before it has
 * arrived; rejects with the rejection value exactly as the shell sent it, or with the transport's
 * own failure.
 */
async function post(command: CommandName, body: CommandBody, options: SendOptions): Promise<Response> {
  const bridge = requireBridge();
  const headers = identity(bridge);
  let payload: string | RawBody;
  if (body.kind === 'json') {
    headers['content-type'] = 'application/json';
    payload = JSON.stringify(body.args ?? {});
  } else {
    Object.assign(headers, body.headers);
    headers['content-type'] = 'application/octet-stream';
    payload = await requestBody(body.bytes, body.owned === true);
  }
  const url = `/ipc/${encodeURIComponent(command)}`;
  const response = sentElsewhere(payload)
    ? await fetchElsewhere({ url, init: { method: 'POST', headers, body: payload } })
    : await fetch(url, { method: 'POST', headers, body: payload, ...(options.keepalive === true ? { keepalive: true } : {}) });
  // Events and progress travel apart from replies; let those sent before this reply arrive first.
  await caughtUpTo(replySequence(response));
  if (!response.ok) {
    const rejection = await rejectionValue(response);
    if (response.status === 403) noteRejection(rejection, headers);
    throw rejection;
  }
  return response;
}

const isJson = (response: Response) => (response.headers.get('content-type') ?? '').toLowerCase().startsWith('application/json');

/**
 * Sends one command and resolves with its reply (parsed JSON or bytes); rejects with the
 * rejection value exactly as the shell sent it, or with the transport's own failure.
 */
export async function sendCommand(command: CommandName, body: CommandBody, options: SendOptions = {}): Promise<unknown> {
  const response = await post(command, body, options);
  if (isJson(response)) {
    const text = await response.text();
    return text === '' ? null : (JSON.parse(text) as unknown);
  }
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * Sends one command whose reply is bytes and resolves as soon as the reply is answered, with its
 * bytes as they arrive: a song-sized reply can then be read while it is still coming, and is never
 * held whole. Rejects as `sendCommand` does, and also when the reply is JSON.
 */
export async function streamCommand(command: CommandName, body: CommandBody): Promise<ReadableStream<Uint8Array>> {
  const response = await post(command, body, {});
  if (isJson(response)) throw new Error(`${command} answered with JSON where bytes were expected.`);
  return response.body ?? new Response(new Uint8Array(0)).body!;
}

/** Listens to a back-end event; outside the shell there are none, so nothing is registered. */
export function listenToEvent(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = shellBridge();
  if (bridge === undefined) return () => {};
  return bridge.listen(event, handler);
}

export function openProgressChannel(onMessage: (message: unknown) => void): ProgressChannel {
  return requireBridge().channel(onMessage);
}

export function dialogBridge(): VareluneBridge['dialogs'] {
  return requireBridge().dialogs;
}
