#pragma once
// What the live sessions need from the platform edge beyond the helper processes and job folders
// of vst3::Platform: the Unix-domain socket each helper connects to, and the page's audio
// endpoint of each session. The shell implements both; tests may hand in their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "error/app_error.h"
#include "vst3/platform.h"

namespace varelune::vst3_stream {

using vst3::PlatformResult;

// The connected socket to one helper: blocking, each read and write bounded by its time-out.
class Connection {
public:
    virtual ~Connection() = default;
    // Writes every piece whole, in order. The error is the platform's text (a time-out included).
    virtual PlatformResult<bool> write(std::span<const std::span<const std::uint8_t>> pieces) = 0;
    // Fills `into` whole; the end of the stream before that is an error.
    virtual PlatformResult<bool> read(std::span<std::uint8_t> into) = 0;
    // Ends both directions, so every later read and write fails at once.
    virtual void shut_down() = 0;
};

// A listening socket that never blocks.
class Listener {
public:
    virtual ~Listener() = default;
    // The next connection, made ready (blocking, 3 s read and write time-outs); none (null) when
    // nobody is waiting.
    virtual PlatformResult<std::unique_ptr<Connection>> accept() = 0;
};

struct LiveSession;

class StreamPlatform {
public:
    virtual ~StreamPlatform() = default;
    // Binds and listens at `path` (which must not exist yet), in non-blocking mode.
    virtual PlatformResult<std::unique_ptr<Listener>> listen(const std::filesystem::path& path) = 0;
    // Starts the page's audio endpoint for an open session and returns its "ws://" address. The
    // endpoint holds the session only while a client is connected.
    virtual AppResult<std::string> serve_audio(std::shared_ptr<LiveSession> session, std::uint32_t id) = 0;
};

}  // namespace varelune::vst3_stream
