#pragma once
// Diagnostic trace of the command channel on standard error, switched on with VARELUNE_LOG=ipc:
// one line per answered call ("ipc app_status 200") and per event sent ("event session-menu"),
// and one per large body let go with the pages still made ready ahead for bodies ("pages 0").
// Payloads and bodies are never written (they can hold paths and audio).

#include <cstddef>
#include <string_view>

namespace varelune::shell::trace {

bool enabled();
void call(std::string_view command, int status);
void event(std::string_view name);
void pages(std::size_t held);

}  // namespace varelune::shell::trace
