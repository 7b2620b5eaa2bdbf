/*
 * Lets an exit proceed only when the flag is set; otherwise it asks the page to run its close
 * flow.
 */
#include "shell/quit_gate.h"

namespace varelune::shell::quit_gate {

bool handle_exit_request(const std::atomic<bool>& exit_allowed, commands::PageLink& page) {
    if (exit_allowed.load()) return true;
    // Each held-back request emits the event again, so repeated requests reach the page
    // repeatedly.
    page.emit("session-close-requested", "null");
    return false;
}

}  // namespace varelune::shell::quit_gate
