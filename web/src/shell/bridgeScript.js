// @ts-check
// The shell's bridge script (contract: bridgeContract.ts). The shell embeds this file's text and
// runs it in the page before any page script; it is not one of the page's built files. Plain
// ES2020 with no module syntax, so WebKitGTK and Chromium run the text as it is; the JSDoc types
// only serve the type check. The shell replaces the first mode placeholder in the text, so the
// placeholder appears once, below.
(() => {
  "use strict";
  if (window.__VARELUNE__) return;
  /** @type {string} */
  const MODE = "@MODE@";
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const listeners = new Map();
  /** @type {Map<number, (message: unknown) => void>} */
  const channels = new Map();
  let nextChannel = 1;
  let lastSeq = 0;
  /** @typedef {{ seq: number, resolve: () => void, timer: ReturnType<typeof setTimeout> | undefined }} Waiter */
  /** @type {Waiter[]} */
  let waiters = [];

  // This document's own id, new at every load: what it opens in the back end (live plug-in chains)
  // belongs to it and is released when the document goes.
  const PAGE = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");

  /** The token in the address's fragment, if it holds one. */
  function tokenOfAddress() {
    const m = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
    return m ? m[1] : undefined;
  }

  /** Keeps the token in use in session storage, so that a reload without the fragment works. @param {string} value */
  function keepToken(value) {
    try { sessionStorage.setItem("varelune.token", value); } catch (e) { /* storage unavailable */ }
  }

  function keptToken() {
    try { return sessionStorage.getItem("varelune.token") || undefined; } catch (e) { return undefined; }
  }

  /** @type {string | undefined} */
  let token = undefined;
  if (MODE === "serve") {
    token = tokenOfAddress();
    if (token) keepToken(token); else token = keptToken();
  }
  // Whether this run's server refused the token in use (the address came from an earlier start),
  // or, in serve mode, there is none to offer (the address was opened without it).
  let dead = MODE === "serve" && !token;
  // What the page was told last: whether the address's token is refused. A token of another start
  // given in the address while the one in use still works is refused, and the one in use stays.
  let refused = dead;
  /** @type {Set<(refused: boolean, renewed: boolean) => void>} */
  const tokenWatchers = new Set();
  /** @param {boolean} value @param {boolean} renewed */
  function tellToken(value, renewed) {
    refused = value;
    for (const handler of Array.from(tokenWatchers)) {
      try { handler(value, renewed); } catch (e) { console.error(e); }
    }
  }

  /** @type {WebSocket | null} */
  let socket = null;
  function connected() { return MODE === "window" || (socket !== null && socket.readyState === 1); }

  function settle() {
    const still = [];
    for (const w of waiters) {
      if (w.seq <= lastSeq) { clearTimeout(w.timer); w.resolve(); } else still.push(w);
    }
    waiters = still;
  }

  /** @type {import("./bridgeContract").ShellBridge["caughtUp"]} */
  function caughtUp(seq) {
    seq = Number(seq) || 0;
    if (!(seq > lastSeq) || !connected()) return Promise.resolve();
    return new Promise((resolve) => {
      /** @type {Waiter} */
      const w = { seq, resolve, timer: undefined };
      w.timer = setTimeout(() => { waiters = waiters.filter((x) => x !== w); resolve(); }, 2000);
      waiters.push(w);
    });
  }

  /** @type {import("./bridgeContract").ShellBridge["__receive"]} */
  function receive(message) {
    if (typeof message.seq === "number" && message.seq > lastSeq) lastSeq = message.seq;
    if (typeof message.event === "string") {
      const set = listeners.get(message.event);
      if (set) {
        for (const handler of Array.from(set)) {
          try { handler(message.payload); } catch (e) { console.error(e); }
        }
      }
    } else if (typeof message.channel === "number") {
      const onMessage = channels.get(message.channel);
      if (onMessage) {
        try { onMessage(message.payload); } catch (e) { console.error(e); }
      }
    }
    settle();
  }

  /** @type {import("./bridgeContract").ShellBridge["listen"]} */
  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entries = set;
    /** @param {unknown} payload */
    const entry = (payload) => handler(payload);
    entries.add(entry);
    return () => { entries.delete(entry); };
  }

  /** @type {import("./bridgeContract").ShellBridge["channel"]} */
  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, typeof onMessage === "function" ? onMessage : () => {});
    return Object.freeze({ id, close: () => channels.delete(id) });
  }

  /**
   * A call of one of the shell's own facilities; resolves with its JSON reply once every progress
   * message sent before the reply has arrived. With `lost`, a failure of the channel itself (the
   * request or its reply's body cut off) rejects with what `lost` makes of it instead.
   * @param {string} name
   * @param {unknown} options
   * @param {(failure: unknown) => unknown} [lost]
   * @returns {Promise<unknown>}
   */
  async function facility(name, options, lost) {
    /** @type {Record<string, string>} */
    const headers = { "content-type": "application/json", "x-varelune-page": PAGE };
    if (token) headers["x-varelune-token"] = token;
    /** @type {<T>(step: Promise<T>) => Promise<T>} */
    const reaching = (step) => (lost ? step.catch((failure) => { throw lost(failure); }) : step);
    const response = await reaching(fetch("/ipc/" + encodeURIComponent(name), {
      method: "POST",
      headers,
      body: JSON.stringify({ options: options || {} }),
    }));
    const seq = Number(response.headers.get("x-varelune-seq"));
    if (seq > 0) await caughtUp(seq);
    const text = await reaching(response.text());
    /** @type {unknown} */
    let value = text;
    try { value = text === "" ? null : JSON.parse(text); } catch (e) { /* plain text stays text */ }
    if (!response.ok) throw value;
    return value;
  }

  /** @param {unknown} value @returns {string | null} */
  const pathOrNull = (value) => (typeof value === "string" ? value : null);

  /**
   * A chooser whose call never reached the shell: the page's error value for an unreachable
   * service, as its callers read every failure of the command channel.
   * @param {string} name
   * @returns {(failure: unknown) => unknown}
   */
  const unreachable = (name) => () => ({
    code: "backend_unavailable",
    operation: name,
    message: "The desktop service could not be reached.",
  });

  /** @param {string} name @param {unknown} options */
  const chooser = async (name, options) => pathOrNull(await facility(name, options, unreachable(name)));

  /** @type {import("./bridgeContract").DialogBridge | undefined} */
  const dialogs = MODE === "window"
    ? Object.freeze({
        open: (/** @type {unknown} */ options) => chooser("plugin:dialog|open", options),
        save: (/** @type {unknown} */ options) => chooser("plugin:dialog|save", options),
      })
    : undefined;

  /** @type {import("./bridgeContract").UpdaterBridge} */
  const updater = Object.freeze({
    check: async (/** @type {{ timeout: number }} */ options) =>
      /** @type {import("./bridgeContract").UpdateOffer | null} */ (await facility("plugin:updater|check", options)),
    download: async (
      /** @type {number} */ rid,
      /** @type {(event: import("./bridgeContract").DownloadEvent) => void} */ onEvent,
      /** @type {{ timeout: number }} */ options,
    ) => {
      const events = channel((message) => onEvent(/** @type {import("./bridgeContract").DownloadEvent} */ (message)));
      try {
        await facility("plugin:updater|download", { rid, timeout: options.timeout, onEvent: { __varelune_channel: events.id } });
      } finally {
        events.close();
      }
    },
    install: async (/** @type {number} */ rid) => { await facility("plugin:updater|install", { rid }); },
    close: async (/** @type {number} */ rid) => { await facility("plugin:resources|close", { rid }); },
  });

  /** @type {import("./bridgeContract").ShellBridge["watchToken"]} */
  function watchToken(handler) {
    const entry = (/** @type {boolean} */ value, /** @type {boolean} */ renewed) => handler(value, renewed);
    tokenWatchers.add(entry);
    if (refused) entry(true, false);
    return () => { tokenWatchers.delete(entry); };
  }

  /** @type {WebSocket | null} */
  let current = null;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let retry;

  /** @type {import("./bridgeContract").ShellBridge["tokenRefused"]} */
  function tokenRefused(sent) {
    // A refusal of a token the page no longer uses says nothing of the one it uses.
    if (MODE !== "serve" || sent !== token || dead) return;
    dead = true;
    const old = current;
    current = null;
    clearTimeout(retry);
    if (old) old.close();
    tellToken(true, false);
  }

  if (MODE === "serve") {
    const address = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/events?page=" + PAGE;
    /** @param {MessageEvent} m */
    const deliver = (m) => { try { receive(JSON.parse(m.data)); } catch (e) { console.error(e); } };
    let delay = 250;

    /**
     * Makes `ws`, which shows `sent`, the socket of the token in use: its messages are delivered,
     * and its end opens another unless the server refused the token.
     * @param {WebSocket} ws @param {string} sent
     */
    const use = (ws, sent) => {
      current = ws;
      ws.onmessage = deliver;
      ws.onclose = (/** @type {{ code?: number }} */ event) => {
        if (socket === ws) socket = null;
        for (const w of waiters) { clearTimeout(w.timer); w.resolve(); }
        waiters = [];
        if (current !== ws) return;
        current = null;
        if (event && event.code === 1008 && sent === token) {
          // Trying the same token again cannot help; a new address (hashchange) can.
          dead = true;
          tellToken(true, false);
          return;
        }
        retry = setTimeout(connect, delay);
        delay = Math.min(delay * 2, 5000);
      };
    };

    const connect = () => {
      retry = undefined;
      if (!token) return;
      // The token goes as the first message rather than in the address: a server of another run
      // then accepts the socket and closes it with "policy violation" (1008), which tells a
      // refused token apart from a server that is not there. A token sent too late (the page was
      // busy as the socket opened) is closed with "try again later" (1013), and tried again.
      const ws = new WebSocket(address);
      const sent = token;
      ws.onopen = () => { ws.send(sent); socket = ws; delay = 250; };
      use(ws, sent);
    };

    /**
     * A token read from the address, on trial: the server shows it holds the token by greeting
     * its socket (the first message), or refuses it by closing the socket with 1008. Until then
     * the token in use, and its socket, stay.
     * @typedef {{ token: string, socket: WebSocket | null, retry: ReturnType<typeof setTimeout> | undefined, delay: number }} Trial
     */
    /** @type {Trial | null} */
    let trial = null;

    const endTrial = () => {
      const ending = trial;
      trial = null;
      if (!ending) return;
      clearTimeout(ending.retry);
      if (ending.socket) ending.socket.close();
    };

    /** The server greeted the trial's socket: its token is the one in use from now on. @param {WebSocket} ws @param {string} next */
    const adopt = (ws, next) => {
      // A run holds one token: when the server takes another than the one in use, it is another
      // start, which holds none of what the page opened under the old one.
      const renewed = next !== token;
      token = next;
      dead = false;
      keepToken(next);
      const old = current;
      current = null;
      clearTimeout(retry);
      retry = undefined;
      if (old) old.close();
      // A new run numbers its messages afresh; its greeting brings the number it is at.
      if (renewed) lastSeq = 0;
      socket = ws;
      delay = 250;
      use(ws, next);
      tellToken(false, renewed);
    };

    /** @param {string} next */
    const tryToken = (next) => {
      endTrial();
      /** @type {Trial} */
      const attempt = { token: next, socket: null, retry: undefined, delay: 250 };
      trial = attempt;
      const start = () => {
        attempt.retry = undefined;
        const ws = new WebSocket(address);
        attempt.socket = ws;
        ws.onopen = () => { ws.send(next); };
        ws.onmessage = (m) => {
          if (trial !== attempt) return;
          trial = null;
          adopt(ws, next);
          deliver(m);
        };
        ws.onclose = (/** @type {{ code?: number }} */ event) => {
          if (trial !== attempt) return;
          attempt.socket = null;
          if (event && event.code === 1008) {
            trial = null;
            // With no token that works, the address's is as good as none, and names what is wrong.
            if (dead) { token = next; keepToken(next); }
            tellToken(true, false);
            return;
          }
          attempt.retry = setTimeout(start, attempt.delay);
          attempt.delay = Math.min(attempt.delay * 2, 5000);
        };
      };
      start();
    };

    // Opening another address of this page in the tab (the address a start printed, from the
    // history or a bookmark) changes only the fragment: the page stays, and takes the address's
    // token only once the server has accepted it.
    window.addEventListener("hashchange", () => {
      const next = tokenOfAddress();
      if (!next || (trial && trial.token === next)) return;
      if (next !== token) { tryToken(next); return; }
      endTrial();
      // Back at the address of the token in use, which still works.
      if (refused && !dead) tellToken(false, false);
    });
    connect();
  }

  // WebKitGTK dies in the window's scheme handler when it reads a request body given to fetch as a
  // blob (form data and streams are made of blobs there too): the page sends bytes or text, and a
  // body that slipped through any other way fails here as a transport failure, the program spared.
  if (MODE === "window" && typeof window.fetch === "function") {
    const pageFetch = window.fetch.bind(window);
    /** @type {typeof fetch} */
    const guarded = (input, init) => {
      const body = init ? init.body : undefined;
      const unreadable = (typeof Blob === "function" && body instanceof Blob) ||
        (typeof FormData === "function" && body instanceof FormData) ||
        (typeof ReadableStream === "function" && body instanceof ReadableStream);
      if (unreadable) return Promise.reject(new TypeError("The window takes a request body only as bytes or text."));
      return pageFetch(input, init);
    };
    window.fetch = guarded;
  }

  /** @type {import("./bridgeContract").ShellBridge} */
  const bridge = {
    kind: /** @type {import("./bridgeContract").BridgeKind} */ (MODE),
    page: PAGE,
    listen,
    channel,
    caughtUp,
    __receive: receive,
    get token() { return token; },
    watchToken,
    tokenRefused,
    updater,
    ...(dialogs ? { dialogs } : {}),
  };
  Object.defineProperty(window, "__VARELUNE__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
  });
})();
