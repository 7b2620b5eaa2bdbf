#pragma once
// The quit gate: every request to end the application (the quit item, Ctrl+Q, closing the window,
// SIGINT/SIGTERM, the program's own exit) passes here. While the exit-allowed flag is false the
// exit is held back and the page is asked, through "session-close-requested", to run its close
// flow, which ends with close_app.

#include <atomic>

#include "commands/call.h"

namespace varelune::shell::quit_gate {

// True when the exit may go ahead; otherwise the page has been asked and the exit is held back.
bool handle_exit_request(const std::atomic<bool>& exit_allowed, commands::PageLink& page);

}  // namespace varelune::shell::quit_gate
