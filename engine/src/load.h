#pragma once
// Loading a WAV recording into the session: decoded, analysed without vibrato rejoin, and kept
// in place of the previous recording only once everything succeeded.

#include <cstdint>
#include <span>
#include <string>

#include "engine/src/session.h"
#include "error/app_error.h"

namespace varelune::engine {

// The largest recording the phone edition analyses, in seconds.
inline constexpr double MAX_PHONE_SECONDS = 300.0;
inline constexpr std::string_view TOO_MANY_BYTES = "Choose a recording under 128 MB.";
inline constexpr std::string_view TOO_LONG = "Phone edition supports up to five minutes per vocal.";

// The reply {analysis, audio}; on failure the session is as it was.
AppResult<std::string> load(Session& session, std::span<const std::uint8_t> bytes);

}  // namespace varelune::engine
