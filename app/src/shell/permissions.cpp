#include "shell/permissions.h"

namespace varelune::shell::permissions {

namespace {
// The grant of the window "main": the open and save choosers (no message boxes), the event
// listeners, closing the window, and the update client's check, download and install (not the
// combined download-and-install), plus releasing a found update.
constexpr std::string_view MAIN_GRANT[] = {
    "plugin:dialog|open",     "plugin:dialog|save",     "plugin:event|listen",  "plugin:event|unlisten",
    "plugin:event|emit",      "plugin:event|emit_to",   "plugin:window|close",  "plugin:updater|check",
    "plugin:updater|download", "plugin:updater|install", "plugin:resources|close",
};
}  // namespace

bool allowed(std::string_view key, std::string_view window_label) {
    if (window_label != "main") return false;
    for (auto granted : MAIN_GRANT) {
        if (granted == key) return true;
    }
    return false;
}

}  // namespace varelune::shell::permissions
