#pragma once
// One HTTPS GET for the updater: peers verified, HTTPS only (redirects included), a time limit
// for the whole transfer and a cap on the bytes taken. Failures come back as the texts the page
// shows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/result.h"

namespace varelune::shell::update {

struct FetchLimits {
    std::chrono::milliseconds timeout{15000};
    std::uint64_t max_bytes = 0;
    // Where the trusted certificates are; empty: the system's.
    std::string ca_file;
};

// Told the announced length (none when the server gives none) once the answer starts, then the
// size of every piece as it arrives; `cancelled` is asked between pieces.
struct FetchEvents {
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<void(std::size_t)> chunk;
    std::function<bool()> cancelled;
};

inline constexpr std::string_view NO_ANSWER_IN_TIME = "The update server did not answer in time.";
inline constexpr std::string_view NOT_VERIFIED = "The update server could not be verified.";
inline constexpr std::string_view INCOMPLETE = "The update download was incomplete.";
inline constexpr std::string_view INVALID_ANSWER = "The update server sent an invalid answer.";

models::Result<std::vector<std::uint8_t>, std::string> fetch(const std::string& url, const FetchLimits& limits,
                                                             const FetchEvents* events = nullptr);

}  // namespace varelune::shell::update
