#pragma once
// Serve mode: the same router without a window, behind an HTTP server on 127.0.0.1 only.
//
//   GET  /<web file>        the embedded page (HTML pages get the bridge script tag)
//   POST /ipc/<command>     a command call: JSON arguments or a raw body, header x-varelune-token
//   GET  /events            WebSocket of events and progress messages (token in the query
//                           "?token=…" or as the first message; "&page=…" names the page)
//
// A browser never sends the address's fragment, so the token reaches the page only through
// "#token=…" in the printed address. Every request naming another Host than 127.0.0.1:PORT or
// localhost:PORT, carrying a foreign Origin, or carrying either field twice, is refused: that
// stops other web sites (and DNS rebinding) from driving the back end through the user's browser.
//
// No client can hold the server: a request header must be complete within 10 s, each step of a
// body read or a reply write must make progress within 30 s, a whole reply must be written within
// 30 s plus a second per 16 MiB, a WebSocket that has not sent the token may send no message
// longer than a token and is closed after 5 s, or at once when it sends anything else, and
// one whose page leaves more than 8 MiB of messages unread is closed. A JSON body is parsed on
// the task pool, never by the thread that serves the connections, and no further than the
// values its command can use. Stored bytes (a recording, a render) are sent from the state's own
// buffer, so a reply held by a slow reader costs no copy. Open connections are capped from the descriptor limit (RLIMIT_NOFILE
// less a quarter, at least 64, for the files the commands open; at most 4096); at the cap, or when
// accept runs out of descriptors, the oldest connection that never presented the token is closed.
//
// A page is known by the id it names on its event socket and its calls. When its last socket
// closes and none comes back within 5 s (a reconnect after a dropped socket comes sooner), the
// page is gone and what it opened (its live chains) is released.
//
// For tests only, these environment variables shorten the time-outs (whole milliseconds):
//   VARELUNE_SERVE_HEADER_TIMEOUT_MS, VARELUNE_SERVE_PROGRESS_TIMEOUT_MS,
//   VARELUNE_SERVE_TOKEN_TIMEOUT_MS, VARELUNE_SERVE_WRITE_TIMEOUT_MS (the 30 s of a whole reply),
//   VARELUNE_SERVE_PAGE_GRACE_MS (the 5 s a page has to connect again)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/transport.h"

namespace varelune::shell::serve {

// The port serve mode takes when none is given. The page keeps the last session and the theme in
// the browser's storage, which belongs to the page's origin, so one port across starts is what
// lets them outlast a restart. It lies below Linux's ephemeral range (32768-60999), where
// servers asking for any free port are never placed, and below the range container platforms
// hand out (30000-32767).
inline constexpr std::uint16_t OWN_PORT = 29517;

struct Options {
    // The port asked for (0: any free port); none: OWN_PORT, or any free port while OWN_PORT is
    // taken.
    std::optional<std::uint16_t> port;
};

// Refusal texts (sent as JSON strings with status 403).
inline constexpr std::string_view FOREIGN_REQUEST_TEXT = "Requests from other sites or hosts are refused.";
inline constexpr std::string_view TOKEN_TEXT = "This request lacks the token of this run of Varelune.";
// The reason an event socket is closed with when it held a valid token too long before sending it
// (code 1013, "try again later"); a token that is not this run's closes it with 1008 and TOKEN_TEXT.
// A page busy for a while as its socket opens reads the difference and connects again.
inline constexpr std::string_view TOKEN_LATE_TEXT = "The token did not arrive in time.";
// Refusals of a request that cannot be read as HTTP (sent with 431 and 400).
inline constexpr std::string_view HEADER_TOO_LARGE_TEXT = "The request headers are too large.";
inline constexpr std::string_view MALFORMED_TEXT = "The request is not well-formed HTTP.";

// A fresh token: 64 lower-case hex digits from the OS entropy source.
std::string make_token();

// Equal lengths and equal bytes, compared in time independent of where they differ.
bool token_matches(std::string_view given, std::string_view expected);

// Runs serve mode on the calling thread (which becomes the "main" thread of main-kind commands)
// until the application exits. Prints one line with the address and flushes it. Returns only on a
// start-up failure (the process otherwise ends through the quit gate and backend.exit).
int run(const Options& options, const transport::Backend& backend, std::string csp);

}  // namespace varelune::shell::serve
