#pragma once
// The binary messages of a session's audio endpoint: the page's packet (session id, frame count,
// its frame position, the song time, planar stereo samples and an optional sidechain key), and
// the reply (the position echoed bit for bit, the chain's latency, the processed samples). One
// packet is relayed to the helper as one block request under the session's socket lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "vst3_stream/live_session.h"

namespace varelune::vst3_stream {

inline constexpr std::size_t PACKET_HEADER = 24;
// 1024 frames of stereo audio and a stereo key.
inline constexpr std::size_t MAX_PACKET = PACKET_HEADER + 16 * 1024;

inline constexpr std::string_view INCOMPLETE_PACKET = "Incomplete audio stream packet.";
inline constexpr std::string_view INVALID_PACKET = "Invalid audio stream packet.";
inline constexpr std::string_view EXPIRED = "Expired audio capability.";
inline constexpr std::string_view INVALID_AUDIO_BLOCK = "Invalid vocal chain audio block.";

struct AudioStreamPacket {
    std::uint32_t session = 0;
    std::uint32_t frames = 0;
    double start = 0.0;
    double song_seconds = -1.0;
    bool has_song_time = false;  // song seconds >= 0, minus zero included
    bool sidechain = false;
};

AppResult<AudioStreamPacket> decode_stream_packet(std::span<const std::uint8_t> message);

// Relays one packet of the session with id `id` and leaves the whole AudioStreamReply in `reply`
// (whose storage is reused from block to block). The error's message is what the client gets.
AppResult<void> relay_packet(LiveSession& session, std::uint32_t id, std::span<const std::uint8_t> message,
                             std::vector<std::uint8_t>& reply);

}  // namespace varelune::vst3_stream
