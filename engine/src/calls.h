#pragma once
// The engine's calls as its host makes them, one session per instance: each call runs to its
// end, writes its reply into the session and returns 0, or non-zero with the reply {error}.
// The WebAssembly exports (exports.cpp) and the native twin wrap these.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/src/session.h"

namespace varelune::engine {

// The instance's session, made on first use.
Session& session();

std::int32_t load_wav(std::span<const std::uint8_t> bytes);
std::int32_t command(std::string_view text);

// Valid until the next load_wav or command.
std::span<const std::uint8_t> reply();
std::span<const std::uint8_t> audio();

}  // namespace varelune::engine
