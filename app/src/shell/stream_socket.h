#pragma once
// The live sessions' Unix-domain sockets: a non-blocking listener at a path, and connections in
// blocking mode whose every read and write gives up after its time-out. Every descriptor is
// close-on-exec, so no helper started later inherits another session's socket, and no write
// raises SIGPIPE when a helper is gone.

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "vst3_stream/stream_platform.h"

namespace varelune::shell::stream_socket {

inline constexpr auto TIMEOUT = std::chrono::seconds(3);

vst3_stream::PlatformResult<std::unique_ptr<vst3_stream::Listener>> listen(const std::filesystem::path& path);

// A connected pair with the helper connection's settings; the second end is the descriptor the
// caller owns (tests play the helper on it).
vst3_stream::PlatformResult<std::pair<std::unique_ptr<vst3_stream::Connection>, int>> connected_pair(
    std::chrono::milliseconds timeout = TIMEOUT);

}  // namespace varelune::shell::stream_socket
