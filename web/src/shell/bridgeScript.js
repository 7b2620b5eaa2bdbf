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

  /** The token in the address's fragment, kept in session storage so that a reload without it works. */
  function tokenOfAddress() {
    const m = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
    try {
      if (m) sessionStorage.setItem("varelune.token", m[1]);
      return m ? m[1] : sessionStorage.getItem("varelune.token") || undefined;
    } catch (e) {
      return m ? m[1] : undefined;
    }
  }

  /** @type {string | undefined} */
  let token = MODE === "serve" ? tokenOfAddress() : undefined;
  // Whether this run's server refused the token (the address came from an earlier start), or, in
  // serve mode, there is none to offer (the address was opened without it).
  let refused = MODE === "serve" && !token;
  /** @type {Set<(refused: boolean) => void>} */
  const tokenWatchers = new Set();
  /** @param {boolean} value */
  function tellToken(value) {
    refused = value;
    for (const handler of Array.from(tokenWatchers)) {
      try { handler(value); } catch (e) { console.error(e); }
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
    const entry = (/** @type {boolean} */ value) => handler(value);
    tokenWatchers.add(entry);
    if (refused) entry(true);
    return () => { tokenWatchers.delete(entry); };
  }

  /** @type {WebSocket | null} */
  let current = null;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let retry;

  /** @type {import("./bridgeContract").ShellBridge["tokenRefused"]} */
  function tokenRefused(sent) {
    // A refusal of a token the address has since replaced says nothing of the new one.
    if (MODE !== "serve" || sent !== token || refused) return;
    const old = current;
    current = null;
    clearTimeout(retry);
    if (old) old.close();
    tellToken(true);
  }

  if (MODE === "serve") {
    let delay = 250;
    const connect = () => {
      retry = undefined;
      if (!token) return;
      // The token goes as the first message rather than in the address: a server of another run
      // then accepts the socket and closes it with "policy violation" (1008), which tells a
      // refused token apart from a server that is not there. A token sent too late (the page was
      // busy as the socket opened) is closed with "try again later" (1013), and tried again.
      const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                               "/events?page=" + PAGE);
      const sent = token;
      current = ws;
      ws.onopen = () => { ws.send(sent); socket = ws; delay = 250; };
      ws.onmessage = (m) => { try { receive(JSON.parse(m.data)); } catch (e) { console.error(e); } };
      ws.onclose = (/** @type {{ code?: number }} */ event) => {
        if (socket === ws) socket = null;
        for (const w of waiters) { clearTimeout(w.timer); w.resolve(); }
        waiters = [];
        if (current !== ws) return;
        current = null;
        if (event && event.code === 1008 && sent === token) {
          // Trying the same token again cannot help; a new address (hashchange) can.
          tellToken(true);
          return;
        }
        retry = setTimeout(connect, delay);
        delay = Math.min(delay * 2, 5000);
      };
    };
    // Opening the address a new start printed in this tab changes only the fragment: the page stays,
    // and takes the new token from there on.
    window.addEventListener("hashchange", () => {
      const next = tokenOfAddress();
      if (!next || (next === token && !refused)) return;
      token = next;
      const old = current;
      current = null;
      if (old) old.close();
      clearTimeout(retry);
      delay = 250;
      connect();
      tellToken(false);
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
