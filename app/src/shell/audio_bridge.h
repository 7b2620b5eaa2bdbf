#pragma once
// The page's audio endpoint of a live chain session: a WebSocket server on 127.0.0.1 at a random
// port and a random path (the audio capability), served by a plain thread of its own, one client
// at a time. Each binary message is one block, relayed to the session's helper and answered with
// the processed block; an error is answered with its sentence as text and ends the connection.
//
// Only a client that knows the path, names this endpoint as its Host and shows no foreign Origin
// gets through the handshake: the Origin must be absent, the window's own "varelune://localhost",
// or, in serve mode, "http://127.0.0.1:<port>" of this run's server, compared exactly ("null", an
// opaque page's, an empty one and one that is not visible ASCII are foreign, as at /ipc). Upgrade
// requests are read side by side, each within 3 s and its path checked as soon as its request
// line is in, so no client that sends slowly or not at all keeps the page's client out.
//
// The thread holds the session only while a client is connected. It ends once the session is
// gone or closed (a connected client notices within 250 ms), and with it the endpoint.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vst3_stream/stream_platform.h"

namespace varelune::shell::audio_bridge {

inline constexpr std::string_view REFUSED = "Invalid audio capability.";

// Serve mode's page origin, allowed from now on.
void allow_serve_origin(std::uint16_t port);

// Whether the request target's path (its query ignored; empty counts as "/") equals
// `expected_path` exactly.
bool path_matches(std::string_view target, std::string_view expected_path);

// Whether the Host fields name this endpoint: exactly one, "127.0.0.1:<port>" or
// "localhost:<port>" (case aside).
bool own_host(std::optional<std::string_view> host, std::size_t hosts, std::uint16_t port);

// The handshake check: the path must match, and the Origin header, when given, must be one of the
// page's. `origin` is none when the header is absent; `origins` counts the Origin fields sent.
bool admits(std::string_view target, std::optional<std::string_view> origin, std::size_t origins,
            std::string_view expected_path);

// Starts a session's endpoint; the "ws://127.0.0.1:<port>/<capability>" address, or the failure
// as a connection error.
AppResult<std::string> serve(std::shared_ptr<vst3_stream::LiveSession> session, std::uint32_t id);

// The live sessions' platform edge of the shell: the helpers' sockets and the audio endpoints.
class StreamEdge final : public vst3_stream::StreamPlatform {
public:
    vst3_stream::PlatformResult<std::unique_ptr<vst3_stream::Listener>> listen(
        const std::filesystem::path& path) override;
    AppResult<std::string> serve_audio(std::shared_ptr<vst3_stream::LiveSession> session, std::uint32_t id) override {
        return serve(std::move(session), id);
    }
};

}  // namespace varelune::shell::audio_bridge
