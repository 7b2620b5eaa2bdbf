#pragma once
// Opening, closing and feeding live chain sessions. An open starts a helper in chain mode on the
// session's own job folder, waits for it to connect to "stream.sock" and report its chain, and
// only then gives the session an id, its audio endpoint and a place in the registry; every
// failure on the way kills and reaps the helper and removes the folder.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/fields.h"
#include "vst3/catalog_state.h"
#include "vst3_chain/chain_spec.h"
#include "vst3_stream/live_session.h"
#include "vst3_stream/stream_state.h"

namespace varelune::vst3_stream {

inline constexpr std::uint32_t MIN_RATE = 8000;
inline constexpr std::uint32_t MAX_RATE = 192000;
inline constexpr std::uint64_t MAX_HANDSHAKE = 4'194'304;

inline constexpr std::string_view BAD_RATE = "Unsupported audio sample rate.";
inline constexpr std::string_view TOO_MANY = "Too many live vocal chains.";
inline constexpr std::string_view NOT_STARTED = "The vocal chain could not start.";
inline constexpr std::string_view SLOW_START = "The vocal chain took too long to load its plugins.";
inline constexpr std::string_view BAD_HANDSHAKE = "Invalid vocal chain handshake.";
inline constexpr std::string_view LATENCY_LIMIT =
    "The vocal chain's latency exceeds the live limit. Remove a high-latency plugin.";
inline constexpr std::string_view EXPECTED_AUDIO = "Expected binary live audio.";
inline constexpr std::string_view INCOMPLETE_BLOCK = "Incomplete live audio packet.";
inline constexpr std::string_view INVALID_BLOCK = "Invalid live audio packet.";
inline constexpr std::string_view INVALID_REPLY = "The vocal chain returned an invalid audio block.";

struct OpenRequest {
    std::uint32_t sample_rate = 0;
    vst3_chain::ChainSpec chain;
};

// The reply of an open: the session's id, its chain report and its audio endpoint.
struct OpenResult {
    std::uint32_t id = 0;
    std::uint32_t latency = 0;
    std::map<std::string, std::uint32_t> slots;
    std::map<std::string, bool> sidechain;
    std::string endpoint;
};

// `owner` is the page that asks (empty: none); a session whose page went while it was opening is
// closed instead of registered, and the open fails with NOT_ACTIVE.
AppResult<OpenResult> open(StreamState& streams, vst3::CatalogState& catalog, const OpenRequest& request,
                           std::string_view owner = {});

// Why a helper ended before it connected: the last line of its log that says something (passing
// over blank lines and the platform's own "objc[" and "file:///" lines), cut to 500 characters;
// NOT_STARTED when there is none.
std::string exit_reason(std::string_view log);

// Takes the session out of the registry and marks it closed; null when no session has the id.
std::shared_ptr<LiveSession> remove(StreamState& streams, std::uint32_t id);
// Kills the helper outright and reaps it, without the socket lock, so an exchange blocked on the
// socket ends too. The folder goes with the session's last reference.
void stop_helper(LiveSession& session);

// A raw live block: session id, frame count, then planar stereo samples.
struct LiveBlock {
    std::uint32_t id = 0;
    std::uint32_t frames = 0;
    std::span<const std::uint8_t> samples;
};
AppResult<LiveBlock> read_live_block(std::span<const std::uint8_t> body);
// The helper's reply to the block: latency, then the processed samples.
AppResult<std::vector<std::uint8_t>> process_block(LiveSession& session, const LiveBlock& block);

}  // namespace varelune::vst3_stream

namespace varelune::models::fields {

template <>
struct Record<vst3_stream::OpenRequest> {
    static constexpr std::string_view name = "OpenRequest";
    static constexpr auto fields = std::tuple{
        field("sampleRate", &vst3_stream::OpenRequest::sample_rate),
        field("chain", &vst3_stream::OpenRequest::chain),
    };
};

template <>
struct Record<vst3_stream::OpenResult> {
    static constexpr std::string_view name = "OpenResult";
    static constexpr auto fields = std::tuple{
        field("id", &vst3_stream::OpenResult::id),
        field("latency", &vst3_stream::OpenResult::latency),
        field("slots", &vst3_stream::OpenResult::slots),
        field("sidechain", &vst3_stream::OpenResult::sidechain),
        field("endpoint", &vst3_stream::OpenResult::endpoint),
    };
};

}  // namespace varelune::models::fields
