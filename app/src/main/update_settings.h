#pragma once
// The self-update settings this program was built with. The delivered program takes them from
// the build; a test build (never installed) reads them from its environment instead, so tests can
// point it at a loopback server with a test key.

#include "shell/config.h"

namespace varelune::main {

shell::config::UpdateSettings update_settings();

}  // namespace varelune::main
