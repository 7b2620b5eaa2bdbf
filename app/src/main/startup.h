#pragma once
// Start-up: registers the managed states, builds the compiled-in configuration on its own thread,
// and hands everything to the window or, with --serve, to the loopback server.

#include <string>
#include <vector>

#include "commands/states.h"
#include "shell/config.h"

namespace varelune::main::startup {

// The six managed states, in this order: AudioState, RvcState, VstState, StreamState,
// CatalogState, ChainAudioState.
void register_states(commands::ManagedStates& states);

// Ends the process with `status` once the exit passed the quit gate: the voice-conversion worker
// is shut down, every live chain session closed, every plug-in helper ended and the job folders
// removed, and output flushed. Running tasks are not waited for.
[[noreturn]] void exit_application(commands::ManagedStates& states, int status);

// The program: `varelune` opens the window; `varelune --serve [--port N]` serves the page on
// 127.0.0.1. Returns the process's exit status.
int run(const std::vector<std::string>& args, const shell::config::UpdateSettings& update,
        const std::string& running_version);

}  // namespace varelune::main::startup
