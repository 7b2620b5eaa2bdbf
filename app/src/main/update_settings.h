#pragma once
// The self-update settings this program was built with. The delivered program takes them from
// the build; a test build (never installed) reads them from its environment instead, so tests can
// point it at a loopback server with a test key.

#include <string>

#include "shell/config.h"

namespace varelune::main {

shell::config::UpdateSettings update_settings();

// The version offered releases are compared with: this program's own, except that the test build
// may be told an older one, so that a release packaged from this very tree counts as newer.
std::string update_running_version();

}  // namespace varelune::main
