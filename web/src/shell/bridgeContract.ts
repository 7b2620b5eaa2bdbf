// The contract between the desktop shell and the page, written once: the shell's bridge script
// (bridgeScript.js) is checked against these types, and the page's client (bridge.ts) uses them.
//
// The script. Both the desktop window and serve mode (`varelune --serve`) put bridgeScript.js into
// the page before any of the page's own scripts run: the window as a user script at document
// start, serve mode as a same-origin <script> it adds right after <head> of every HTML page it
// serves (the script itself is served at /__varelune__/bridge.js and is not one of the page's
// files). The shell replaces the script's mode placeholder with "window" or "serve".
//
// window.__VARELUNE__ (VareluneBridge): its presence is the desktop-shell marker, set in the
// window and in serve mode alike, so a page opened without it (a plain Vite dev server) knows it
// is a browser preview.
//   kind                    "window" or "serve"
//   page                    this document's id (32 hex digits, new at every load); every /ipc call
//                           names it in "x-varelune-page" and serve mode's event socket in its
//                           query, so the back end can release what the document opened (its live
//                           plug-in chains) when the document goes: the window's page replaced or
//                           closed, or the event socket gone for longer than a short grace
//   token                   serve mode: the token the page's commands carry: the address fragment's
//                           "#token=<64 hex>" at load (kept in session storage so that a reload
//                           without the fragment works). When the fragment changes (hashchange: an
//                           address of another start opened in the same tab, from the history, a
//                           bookmark or the newly printed line), its token is tried on an event
//                           socket of its own first and taken only once the server greets that
//                           socket; a token the server refuses leaves the one in use as it was
//                           (or, when none works, takes its place, refused)
//   watchToken(handler)     -> function that stops watching; handler(refused, renewed): refused true
//                           once the server refused the address's token (it is from an earlier
//                           start of the server, which listens on the same port with another
//                           token), false when the server accepted a token read from the address.
//                           renewed (with false) says that the accepted token replaced another one:
//                           a run holds one token, so the server is another start, which holds
//                           none of the ids the page held before. A refused token is not tried
//                           again until the address changes. A handler added after a refusal hears
//                           it at once. In serve mode without a token (an address without it) the
//                           token counts as refused from the start. The window never calls it
//   tokenRefused(sent)      the page's word that a command sent with the token `sent` was refused
//                           for it (403, the shell's token refusal): while `sent` is still the
//                           token, it counts as refused at once, as a refusal on the socket does
//   listen(event, handler)  -> function that stops listening; handler(payload). Events:
//                           "session-menu" (payload: the item id), "session-close-requested"
//                           (payload null; also what closing the window or a quit request from the
//                           system produces: the shell holds the close back, so the page needs no
//                           window-close hook of its own), "rvc-progress"
//   channel(onMessage)      -> {id, close}: a progress channel, sent inside JSON arguments as
//                           {"__varelune_channel": id}; its messages reach onMessage in send order
//   caughtUp(seq)           -> Promise: resolves once every event and channel message numbered up to
//                           seq has been delivered, or 2 s later, or at once when no events can
//                           arrive (serve mode without its socket). Every command reply carries the
//                           header "x-varelune-seq"; awaiting caughtUp with it makes a call's last
//                           progress message arrive before its result
//   dialogs                 window only: open(options) / save(options) -> Promise<path | null>;
//                           absent in serve mode, where the page falls back to its typed-path fields.
//                           Each rejects with the facility's refusal, or, when the call never
//                           reached the shell, with the AppError {"backend_unavailable", the
//                           facility's name, "The desktop service could not be reached."}
//   updater                 the self-update facility: check({timeout}) -> Promise<{rid, version,
//                           currentVersion} | null>; download(rid, onEvent, {timeout}) with the events
//                           {event: "Started", data: {contentLength?}}, {event: "Progress", data:
//                           {chunkLength}} and {event: "Finished"}; install(rid); close(rid). Each
//                           rejects with the facility's text
//
// Messages from the shell (ShellMessage): {seq, event, payload} or {seq, channel, payload}. The
// window hands each to __VARELUNE__.__receive(message) through evaluate_javascript; serve mode
// sends each as one JSON text frame on the WebSocket "/events?page=<page>", whose first message from
// the script is the token; the server greets a socket whose token it holds with a first message
// {seq} (the number it is at), and closes one with another token. The script reopens the socket
// of the token in use after 250 ms, doubling up to 5 s, whenever it closes, except when the server
// closed it for the token (status 1008); a socket closed because its token came too late (status
// 1013: the page was busy as it opened) is reopened as any other, and so is a trial socket.
//
// Commands do not go through the bridge object: the page POSTs to the relative URL
// "/ipc/<command>" on its own origin.
//   - JSON arguments: Content-Type application/json, body {"request": record, ...extras}, or {}
//     for a command without arguments. A progress channel inside the arguments is written as
//     {"__varelune_channel": id}.
//   - Raw bodies: Content-Type application/octet-stream, the bytes as the body, header fields
//     ("x-rvc-job", "x-rvc-model", "x-destination", "x-render-id") as HTTP headers.
//   - Serve mode: every /ipc request carries "x-varelune-token".
//   - Every /ipc request carries "x-varelune-page" with the bridge's `page`.
//   - Reply: 2xx; Content-Type application/json is parsed as JSON (an empty body is null),
//     anything else is handed over as bytes.
//   - Rejection: any non-2xx status; the body is the rejection value as JSON text (an AppError
//     object, or a JSON string holding one of the shell's own texts).
//   - Facility calls (the window's dialogs, the updater) use the same channel under the name
//     "plugin:<module>|<command>" with the body {"options": options} (and the token in serve mode).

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

export type BridgeKind = 'window' | 'serve';

export interface ProgressChannel {
  readonly id: number;
}

export interface DialogBridge {
  open(options: Readonly<OpenDialogOptions>): Promise<string | null>;
  save(options: Readonly<SaveDialogOptions>): Promise<string | null>;
}

export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdaterBridge {
  check(options: { timeout: number }): Promise<UpdateOffer | null>;
  download(rid: number, onEvent: (event: DownloadEvent) => void, options: { timeout: number }): Promise<void>;
  install(rid: number): Promise<void>;
  close(rid: number): Promise<void>;
}

/** What the page may rely on. */
export interface VareluneBridge {
  readonly kind: BridgeKind;
  readonly page?: string;
  readonly token?: string;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  channel(onMessage: (message: unknown) => void): ProgressChannel;
  caughtUp?(seq: number): Promise<void>;
  readonly dialogs?: DialogBridge;
  readonly updater?: UpdaterBridge;
  watchToken?(handler: (refused: boolean, renewed: boolean) => void): () => void;
  tokenRefused?(sent: string | undefined): void;
}

/** One event or progress message from the shell, numbered in send order. */
export interface ShellMessage {
  seq?: number;
  event?: string;
  channel?: number;
  payload?: unknown;
}

/** What the shell's script installs: the page's bridge plus the shell's own entry point. */
export interface ShellBridge extends VareluneBridge {
  channel(onMessage: (message: unknown) => void): ProgressChannel & { close(): boolean };
  caughtUp(seq: number): Promise<void>;
  watchToken(handler: (refused: boolean, renewed: boolean) => void): () => void;
  tokenRefused(sent: string | undefined): void;
  __receive(message: ShellMessage): void;
}

declare global {
  var __VARELUNE__: VareluneBridge | undefined;
}
