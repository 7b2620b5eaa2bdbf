// The page's side of the desktop shell's bridge.
//
// Both the desktop window and serve mode (`varelune --serve`) inject a script at document start
// that defines `window.__VARELUNE__`; its presence is the shell marker, so a page opened without
// it (a plain Vite dev server) knows it is a browser preview. The object must have this shape:
//
//   window.__VARELUNE__ = {
//     kind: 'window' | 'serve',
//     token?: string,          // serve mode: sent as "x-varelune-token" on every /ipc request;
//                              // when absent the page takes it from the address's "#token=..."
//     listen(event: string, handler: (payload: unknown) => void): () => void,
//                              // back-end events ("session-menu", "session-close-requested",
//                              // "rvc-progress"); the returned function stops listening
//     channel(onMessage: (message: unknown) => void): { id: number },
//                              // a progress channel; messages reach onMessage in send order
//     caughtUp?(seq: number): Promise<void>,
//                              // resolves once every event and channel message numbered up to
//                              // seq has been delivered; replies carry "x-varelune-seq", so a
//                              // call's last progress message arrives before its result
//     dialogs?: {              // native file choosers; absent in serve mode, where the page
//                              // falls back to its typed-path fields
//       open(options: OpenDialogOptions): Promise<string | null>,
//       save(options: SaveDialogOptions): Promise<string | null>,
//     },
//   };
//
// Commands do not go through the bridge object: the page POSTs to the relative URL
// "/ipc/<command>" on its own origin.
//   - JSON arguments: Content-Type application/json, body {"request": record, ...extras}, or {}
//     for a command without arguments. A progress channel inside the arguments is written as
//     {"__varelune_channel": id}.
//   - Raw bodies: Content-Type application/octet-stream, the bytes as the body, header fields
//     ("x-rvc-job", "x-rvc-model", "x-destination", "x-render-id") as HTTP headers.
//   - Reply: 2xx; Content-Type application/json is parsed as JSON (an empty body is null),
//     anything else is handed over as bytes.
//   - Rejection: any non-2xx status; the body is the rejection value as JSON text (an AppError
//     object, or a JSON string for the shell's own refusals).

export interface DialogFilter {
  name: string;
  extensions: readonly string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory: boolean;
  multiple: false;
  filters?: readonly DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: readonly DialogFilter[];
}

export interface ProgressChannel {
  readonly id: number;
}

export interface VareluneBridge {
  readonly kind: 'window' | 'serve';
  readonly token?: string;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  channel(onMessage: (message: unknown) => void): ProgressChannel;
  caughtUp?(seq: number): Promise<void>;
  readonly dialogs?: {
    open(options: Readonly<OpenDialogOptions>): Promise<string | null>;
    save(options: Readonly<SaveDialogOptions>): Promise<string | null>;
  };
}

declare global {
  var __VARELUNE__: VareluneBridge | undefined;
}

/** The bridge when the page runs inside the desktop shell (window or serve mode). */
export function shellBridge(): VareluneBridge | undefined {
  const bridge = globalThis.__VARELUNE__;
  return typeof bridge === 'object' && bridge !== null ? bridge : undefined;
}

export function isDesktopShell(): boolean {
  return shellBridge() !== undefined;
}

/** Thrown when the page tries to reach the shell without one; normalised like any failure. */
export class BridgeMissingError extends Error {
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

export type CommandBody =
  | { kind: 'json'; args?: Record<string, unknown> }
  | { kind: 'raw'; bytes: Uint8Array; headers?: Record<string, string> };

/** A progress channel's form inside JSON arguments. */
export function channelArgument(channel: ProgressChannel): { __varelune_channel: number } {
  return { __varelune_channel: channel.id };
}

async function rejectionValue(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/**
 * Sends one command and resolves with its reply (parsed JSON or bytes); rejects with the
 * rejection value exactly as the shell sent it, or with the transport's own failure.
 */
export async function sendCommand(command: string, body: CommandBody): Promise<unknown> {
  const bridge = requireBridge();
  const headers: Record<string, string> = {};
  const token = serveToken(bridge);
  if (token !== undefined) headers['x-varelune-token'] = token;
  let payload: BodyInit;
  if (body.kind === 'json') {
    headers['content-type'] = 'application/json';
    payload = JSON.stringify(body.args ?? {});
  } else {
    Object.assign(headers, body.headers);
    headers['content-type'] = 'application/octet-stream';
    payload = body.bytes as Uint8Array<ArrayBuffer>;
  }
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers,
    body: payload,
  });
  // Events and progress travel apart from replies; let those sent before this reply arrive first.
  const seq = Number(response.headers.get('x-varelune-seq'));
  if (bridge.caughtUp !== undefined && Number.isFinite(seq) && seq > 0) await bridge.caughtUp(seq);
  if (!response.ok) throw await rejectionValue(response);
  const type = response.headers.get('content-type') ?? '';
  if (type.toLowerCase().startsWith('application/json')) {
    const text = await response.text();
    return text === '' ? null : (JSON.parse(text) as unknown);
  }
  return new Uint8Array(await response.arrayBuffer());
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
