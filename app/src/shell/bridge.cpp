#include "shell/bridge.h"

#include <algorithm>
#include <cctype>

namespace varelune::shell::bridge {

namespace {

// Kept in plain ES2020 so that WebKitGTK and Chromium run it as is.
constexpr std::string_view SCRIPT = R"JS((() => {
  "use strict";
  if (window.__VARELUNE__) return;
  const MODE = "@MODE@";
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  let lastSeq = 0;
  let waiters = [];

  let token;
  if (MODE === "serve") {
    const m = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
    try {
      if (m) sessionStorage.setItem("varelune.token", m[1]);
      token = m ? m[1] : sessionStorage.getItem("varelune.token") || undefined;
    } catch (e) {
      token = m ? m[1] : undefined;
    }
  }

  let socket = null;
  function connected() { return MODE === "window" || (socket !== null && socket.readyState === 1); }

  function settle() {
    const still = [];
    for (const w of waiters) {
      if (w.seq <= lastSeq) { clearTimeout(w.timer); w.resolve(); } else still.push(w);
    }
    waiters = still;
  }

  function caughtUp(seq) {
    seq = Number(seq) || 0;
    if (!(seq > lastSeq) || !connected()) return Promise.resolve();
    return new Promise((resolve) => {
      const w = { seq, resolve, timer: 0 };
      w.timer = setTimeout(() => { waiters = waiters.filter((x) => x !== w); resolve(); }, 2000);
      waiters.push(w);
    });
  }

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

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, typeof onMessage === "function" ? onMessage : () => {});
    return Object.freeze({ id, close: () => channels.delete(id) });
  }

  async function facility(name, options) {
    const response = await fetch("/ipc/" + encodeURIComponent(name), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ options: options || {} }),
    });
    const text = await response.text();
    let value = text;
    try { value = JSON.parse(text); } catch (e) { /* plain text stays text */ }
    if (!response.ok) throw value;
    return typeof value === "string" ? value : null;
  }

  const dialogs = MODE === "window"
    ? Object.freeze({
        open: (options) => facility("plugin:dialog|open", options),
        save: (options) => facility("plugin:dialog|save", options),
      })
    : undefined;

  if (MODE === "serve" && token) {
    let delay = 250;
    const connect = () => {
      const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                               "/events?token=" + token);
      ws.onopen = () => { socket = ws; delay = 250; };
      ws.onmessage = (m) => { try { receive(JSON.parse(m.data)); } catch (e) { console.error(e); } };
      ws.onclose = () => {
        if (socket === ws) socket = null;
        for (const w of waiters) { clearTimeout(w.timer); w.resolve(); }
        waiters = [];
        setTimeout(connect, delay);
        delay = Math.min(delay * 2, 5000);
      };
    };
    connect();
  }

  const bridge = { kind: MODE, listen, channel, caughtUp, __receive: receive };
  if (token) bridge.token = token;
  if (dialogs) bridge.dialogs = dialogs;
  Object.defineProperty(window, "__VARELUNE__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string script(Mode mode) {
    std::string out(SCRIPT);
    const std::string_view marker = "@MODE@";
    out.replace(out.find(marker), marker.size(), mode == Mode::Window ? "window" : "serve");
    return out;
}

std::string inject_script_tag(std::string_view html) {
    const std::string tag = "<script src=\"" + std::string(SCRIPT_PATH) + "\"></script>";
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out(html);
    auto head = lower.find("<head>");
    if (head == std::string::npos) head = lower.find("<head ");
    if (head != std::string::npos) {
        auto close = lower.find('>', head);
        if (close != std::string::npos) {
            out.insert(close + 1, tag);
            return out;
        }
    }
    return tag + out;
}

}  // namespace varelune::shell::bridge
