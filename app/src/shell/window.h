#pragma once
// The desktop window: GTK 3 + WebKitGTK 4.1. One window "main" whose webview loads the embedded
// page from the varelune:// scheme; the same scheme carries the command channel at /ipc/<command>.
// All GTK and WebKit calls run on the main thread.

#include "shell/config.h"
#include "shell/transport.h"

namespace varelune::shell::window {

// Builds the application (menu, window, webview) and runs the event loop until the application
// exits through backend.exit. Returns the exit status when start-up fails ("could not start Varelune: …", 101).
int run(const shell::config::ShellConfig& config, const transport::Backend& backend);

}  // namespace varelune::shell::window
