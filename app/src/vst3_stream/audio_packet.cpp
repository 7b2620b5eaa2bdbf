/*
 * Decodes a live-stream audio packet, whose header holds the session, frame count, start sample
 * and song time in host byte order. relay_packet checks the session, sends the samples to the
 * helper under one of four commands, and puts the packet's start in front of the reply.
 */
#include "vst3_stream/audio_packet.h"

#include <array>
#include <cmath>
#include <cstring>

namespace varelune::vst3_stream {

namespace {

// Keeping start at or below 2^53 - 1 makes every accepted integer exactly representable as a
// double.
constexpr double MAX_START = 9007199254740991.0;  // 2^53 - 1
constexpr double MAX_SONG_SECONDS = 86400.0;

}  // namespace

AppResult<AudioStreamPacket> decode_stream_packet(std::span<const std::uint8_t> message) {
    if (message.size() < PACKET_HEADER) return fail(INCOMPLETE_PACKET);
    AudioStreamPacket packet;
    std::memcpy(&packet.session, message.data(), 4);
    std::memcpy(&packet.frames, message.data() + 4, 4);
    std::memcpy(&packet.start, message.data() + 8, 8);
    std::memcpy(&packet.song_seconds, message.data() + 16, 8);
    if (packet.frames < 1 || packet.frames > MAX_FRAMES) return fail(INVALID_PACKET);
    if (!std::isfinite(packet.start) || packet.start < 0.0 || std::trunc(packet.start) != packet.start) {
        return fail(INVALID_PACKET);
    }
    const std::size_t stereo = PACKET_HEADER + 8 * std::size_t{packet.frames};
    const std::size_t keyed = PACKET_HEADER + 16 * std::size_t{packet.frames};
    // There are two accepted sizes: 8 bytes per frame, or 16 with a sidechain key. For 128 frames
    // that is PACKET_HEADER + 1024 or PACKET_HEADER + 2048.
    if (message.size() != stereo && message.size() != keyed) return fail(INVALID_PACKET);
    if (!std::isfinite(packet.song_seconds) || packet.song_seconds > MAX_SONG_SECONDS || packet.start > MAX_START) {
        return fail(INVALID_PACKET);
    }
    // A negative song_seconds means the packet carries no song time, not that it is invalid.
    packet.has_song_time = packet.song_seconds >= 0.0;
    packet.sidechain = message.size() == keyed;
    return packet;
}

AppResult<void> relay_packet(LiveSession& session, std::uint32_t id, std::span<const std::uint8_t> message,
                             std::vector<std::uint8_t>& reply) {
    auto packet = decode_stream_packet(message);
    if (!packet.ok()) return std::move(packet).error();
    if (packet->session != id) return fail(EXPIRED);
    // For example, a keyed packet with song_seconds -1 is sent as PROCESS_WITH_KEY.
    const std::uint32_t command = packet->sidechain ? (packet->has_song_time ? PROCESS_WITH_KEY_AT : PROCESS_WITH_KEY)
                                                    : (packet->has_song_time ? PROCESS_AT : PROCESS);
    std::array<std::uint8_t, MAX_BLOCK_SAMPLE_BYTES> scratch;
    const auto samples = finite_samples(message.subspan(PACKET_HEADER), scratch);
    // The first part is song_seconds' raw eight bytes. It is sent before the samples only when the
    // packet has a song time.
    const std::array<std::span<const std::uint8_t>, 2> with_time{message.subspan(16, 8), samples};
    const auto payload = packet->has_song_time ? std::span(with_time) : std::span(with_time).subspan(1);
    // The reply keeps the packet's start in front of the helper's payload.
    constexpr std::size_t START = 8;
    // The helper's payload is written from offset 8, so the first eight bytes are reserved for the
    // start.
    if (reply.size() < START) reply.resize(START);
    if (auto done = exchange_into(session, command, packet->frames, payload, REPLY_LIMIT, reply, START); !done.ok()) {
        return done;
    }
    // A valid reply is the start, 4 more bytes and 8 per frame, so 1036 bytes for 128 frames.
    if (reply.size() != START + 4 + 8 * std::size_t{packet->frames}) return fail(INVALID_AUDIO_BLOCK);
    std::memcpy(reply.data(), message.data() + 8, START);
    return {};
}

}  // namespace varelune::vst3_stream
