#pragma once
// The page-side bridge: a small script the shell puts into the page before any of the page's own
// scripts run (a user script at document start in the window; a same-origin <script> that serve
// mode adds to the head of every HTML page it serves).
//
// Contract with the page (window.__VARELUNE__; its presence is the desktop-shell marker, set in
// the window and in serve mode alike):
//   kind                       "window" or "serve"
//   token                      serve mode: this run's token, from the address fragment "#token=…"
//                              (kept in session storage so a reload without the fragment works)
//   listen(event, handler)     -> function that stops listening; handler(payload). Events:
//                              "session-menu" (payload: the item id), "session-close-requested"
//                              (payload null; also what closing the window or a quit request from
//                              the system produces: the shell holds the close back, so the page
//                              needs no separate window-close hook), "rvc-progress".
//   channel(onMessage)         -> {id}: a progress channel, sent inside JSON arguments as
//                              {"__varelune_channel": id}; messages reach onMessage in order.
//   caughtUp(seq)              -> Promise: resolves once every event and channel message numbered
//                              up to seq has been delivered (at most 2 s later). Every command reply
//                              carries the header "x-varelune-seq"; awaiting caughtUp with it makes
//                              a call's last progress message arrive before its result.
//   dialogs                    window only: open(options) / save(options) -> Promise<path | null>,
//                              options {title, directory, multiple, filters [{name, extensions}],
//                              defaultPath}. Absent in serve mode (no native choosers there).
//
// Commands do not go through the bridge: the page POSTs to the relative URL "/ipc/<command>"
// (JSON arguments as application/json, or a raw body as application/octet-stream with header
// fields; serve mode adds "x-varelune-token"). A reply is application/json or
// application/octet-stream; a rejection is a non-2xx status whose body is the rejection value as
// JSON text (an AppError object, or a JSON string holding one of the shell's own texts).
// Facility calls use the same channel under the name "plugin:<module>|<command>".

#include <string>
#include <string_view>

namespace varelune::shell::bridge {

enum class Mode { Window, Serve };

// The script's text for one mode.
std::string script(Mode mode);

// Where serve mode serves the script, and the tag it inserts into HTML pages.
inline constexpr std::string_view SCRIPT_PATH = "/__varelune__/bridge.js";

// The HTML page with the script tag inserted right after <head> (or at the start when the page
// has no head tag).
std::string inject_script_tag(std::string_view html);

}  // namespace varelune::shell::bridge
