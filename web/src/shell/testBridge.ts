// A stand-in for the shell's bridge and its /ipc endpoint, for tests of the command client.
import { vi } from 'vitest';
import type { OpenDialogOptions, SaveDialogOptions, VareluneBridge } from './bridge';

export interface SentCommand {
  command: string;
  headers: Record<string, string>;
  json?: unknown;
  bytes?: Uint8Array;
  /** Whether the request was made to outlive the page. */
  keepalive?: boolean;
}

export type Reply = (sent: SentCommand) => Response | Promise<Response>;

export function jsonReply(value: unknown, status = 200): Response {
  return new Response(value === undefined ? '' : JSON.stringify(value), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

/** A blob's bytes, also where the test's document gives blobs no arrayBuffer (jsdom's). */
function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export function bytesReply(bytes: Uint8Array): Response {
  return new Response(bytes as Uint8Array<ArrayBuffer>, { headers: { 'content-type': 'application/octet-stream' } });
}

interface FakeShell {
  sent: SentCommand[];
  emit(event: string, payload: unknown): void;
  channelMessage(id: number, message: unknown): void;
  channels: number;
  dialogCalls: (OpenDialogOptions | SaveDialogOptions)[];
  /** Sequence numbers the client waited for. */
  caughtUp: number[];
  /** The tokens the page reported refused (serve mode). */
  refusedTokens: (string | undefined)[];
}

/** Installs a bridge (window kind unless told) and a fetch that answers through `reply`. */
export function installShell(
  reply: Reply,
  options: {
    kind?: 'window' | 'serve';
    token?: string;
    page?: string;
    dialogAnswer?: string | null;
    /** What the dialogs reject with instead of answering. */
    dialogFailure?: unknown;
    /** Runs when the client waits for a sequence number, before the wait ends. */
    onCaughtUp?: (seq: number) => void;
  } = {},
): FakeShell {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (message: unknown) => void>();
  const shell: FakeShell = {
    sent: [],
    emit: (event, payload) => listeners.get(event)?.forEach((handler) => handler(payload)),
    channelMessage: (id, message) => channels.get(id)?.(message),
    get channels() {
      return channels.size;
    },
    dialogCalls: [],
    caughtUp: [],
    refusedTokens: [],
  };
  const kind = options.kind ?? 'window';
  const bridge: VareluneBridge = {
    kind,
    ...(options.token === undefined ? {} : { token: options.token }),
    ...(options.page === undefined ? {} : { page: options.page }),
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    channel(onMessage) {
      const id = channels.size + 1;
      channels.set(id, onMessage);
      return { id };
    },
    tokenRefused(sent) {
      shell.refusedTokens.push(sent);
    },
    async caughtUp(seq) {
      shell.caughtUp.push(seq);
      options.onCaughtUp?.(seq);
    },
    ...(kind === 'window'
      ? {
          dialogs: {
            open: async (dialogOptions: OpenDialogOptions) => {
              shell.dialogCalls.push(dialogOptions);
              if (options.dialogFailure !== undefined) throw options.dialogFailure;
              return options.dialogAnswer ?? null;
            },
            save: async (dialogOptions: SaveDialogOptions) => {
              shell.dialogCalls.push(dialogOptions);
              if (options.dialogFailure !== undefined) throw options.dialogFailure;
              return options.dialogAnswer ?? null;
            },
          },
        }
      : {}),
  };
  vi.stubGlobal('__VARELUNE__', bridge);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const headers = init.headers as Record<string, string>;
      const sent: SentCommand = { command: decodeURIComponent(url.replace(/^\/ipc\//, '')), headers };
      if (init.keepalive === true) sent.keepalive = true;
      if (headers['content-type'] === 'application/json') sent.json = JSON.parse(init.body as string);
      shell.sent.push(sent);
      // The window's WebKitGTK dies reading a blob body: a window page must never send one.
      if (kind === 'window' && init.body instanceof Blob) throw new Error('The window was sent a blob body, which kills it.');
      // A raw body goes as a blob in serve mode: read here, before the reply, in the order the commands were sent.
      if (init.body instanceof Blob) sent.bytes = await blobBytes(init.body);
      else if (sent.json === undefined) sent.bytes = new Uint8Array(init.body as Uint8Array);
      return reply(sent);
    }),
  );
  return shell;
}
