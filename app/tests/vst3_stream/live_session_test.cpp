// One live session's exchange over a socket pair (the reply limit checked before anything is
// allocated, the connection given up once it is out of step, the helper's error sentences), the
// chain report's reading, and the audio endpoint's packets: their checks in order, the command
// each one is relayed with, and the reply that echoes the packet's start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "stream_peer.h"
#include "vst3_stream/audio_packet.h"
#include "vst3_stream/live_chain.h"
#include "vst3_stream/live_session.h"

namespace {

using namespace varelune;
using namespace stream_peer;
namespace stream = vst3_stream;

// Fixed prefix of every error raised on the socket exchange with the helper.
constexpr std::string_view CONNECTION = "Vocal chain audio connection: ";

// A connection error is InvalidInput from the vst3_stream operation with that prefix.
bool is_connection_error(const AppError& error) {
    return error.code == ErrorCode::InvalidInput && error.operation == "vst3_stream" &&
           error.message.starts_with(CONNECTION);
}

TEST(LiveExchange, AReplyOfExactlyTheLimitIsReadAndOneByteMoreIsRefusedUnallocated) {
    constexpr std::uint32_t LIMIT = 300'000;  // more than the socket buffers hold at once
    Peer peer;
    Bytes payload(LIMIT);
    // Multiplying by 7 and truncating to a byte makes any shift or lost chunk show in the
    // comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    // The request is read on a separate thread, because a 300 000-byte reply can't fit in the
    // socket buffers before exchange_limited starts reading.
    std::thread helper([&] {
        // The request is an 8-byte header with the command (3) and the second argument (0),
        // followed by the three payload bytes.
        const Bytes request = peer.take(8 + 3);
        EXPECT_EQ(u32_at(request, 0), 3u);
        EXPECT_EQ(u32_at(request, 4), 0u);
        peer.send(frame(0, payload));
    });
    const Bytes sent{1, 2, 3};
    auto reply = stream::exchange_limited(*peer.session, 3, 0, sent, LIMIT);
    helper.join();
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, payload);

    // The header announces status 0 and LIMIT + 1 bytes, but no payload follows.
    Bytes header;
    put_u32(header, 0);
    put_u32(header, LIMIT + 1);
    peer.send(header);
    std::vector<std::uint8_t> buffer;
    const std::array<std::span<const std::uint8_t>, 0> none{};
    // No parts are sent. The announced length is refused from the header alone, before the buffer
    // grows: its capacity stays 0.
    auto refused = stream::exchange_into(*peer.session, 3, 0, none, LIMIT, buffer, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, stream::OVERSIZED);
    EXPECT_EQ(buffer.capacity(), 0u);

    // The rest of that reply would be read as the next one's header: the connection is given up.
    auto later = stream::exchange_limited(*peer.session, 1, 1, Bytes(8), LIMIT);
    ASSERT_FALSE(later.ok());
    EXPECT_TRUE(is_connection_error(later.error())) << later.error().message;
}

TEST(LiveExchange, ErrorReplyIsTheHelpersSentenceWithInvalidBytesReplaced) {
    Peer peer;
    // Status 1 marks an error reply, whose payload carries the helper's sentence.
    peer.send(frame(1, Bytes{'B', 'a', 'd', 0xFF, '.'}));
    auto reply = stream::exchange_limited(*peer.session, 2, 1, Bytes{'a'}, stream::REPLY_LIMIT);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(reply.error().operation, "vst3_stream");
    // The invalid 0xFF byte comes back as the three-byte sequence shown, and the other bytes are
    // unchanged.
    EXPECT_EQ(reply.error().message, "Bad\xEF\xBF\xBD.");

    // The helper ends after an error reply; the next exchange fails at the socket.
    peer.close();
    auto next = stream::exchange_limited(*peer.session, 1, 1, Bytes(8), stream::REPLY_LIMIT);
    ASSERT_FALSE(next.ok());
    EXPECT_TRUE(is_connection_error(next.error())) << next.error().message;
}

TEST(LiveExchange, SilenceAndShortRepliesAreConnectionErrorsThatLastForTheSession) {
    struct Case {
        const char* name;
        Bytes reply;
        bool close_after;
    };
    // The header promises 10 payload bytes, but only 5 follow before the close.
    Bytes short_payload;
    put_u32(short_payload, 0);
    put_u32(short_payload, 10);
    short_payload.insert(short_payload.end(), 5, 0);
    const Case cases[] = {
        {"silent helper", {}, false},
        {"half a header", {0, 0, 0}, true},
        {"short payload", short_payload, true},
    };
    for (const auto& c : cases) {
        // A 200 ms reply timeout, so the silent case fails quickly.
        Peer peer(std::chrono::milliseconds(200));
        peer.send(c.reply);
        if (c.close_after) peer.close();
        auto reply = stream::exchange_limited(*peer.session, 1, 1, Bytes(8), stream::REPLY_LIMIT);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_TRUE(is_connection_error(reply.error())) << c.name << ": " << reply.error().message;
        // Cases that close the socket have no follow-up exchange to test.
        if (c.close_after) continue;
        // A late answer to the timed-out request must not be taken for the next one's.
        peer.send(frame(0, Bytes(12)));
        auto next = stream::exchange_limited(*peer.session, 1, 1, Bytes(8), stream::REPLY_LIMIT);
        ASSERT_FALSE(next.ok()) << c.name;
        EXPECT_TRUE(is_connection_error(next.error())) << c.name << ": " << next.error().message;
    }
}

TEST(GraphReport, ReadsObjectsAndArraysAndNamesAMissingField) {
    // Key order doesn't matter: slots read into a sorted map.
    auto full = stream::read_report(R"({"latency":480,"slots":{"max":480,"eq":0},"sidechain":{"max":false}})");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->latency, 480u);
    EXPECT_EQ(full->slots, (std::map<std::string, std::uint32_t>{{"eq", 0}, {"max", 480}}));
    EXPECT_EQ(full->sidechain, (std::map<std::string, bool>{{"max", false}}));

    // Unknown fields are ignored, and a missing sidechain reads as empty.
    auto bare = stream::read_report(R"({"latency":3,"slots":{},"other":[1]})");
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare->sidechain.empty());

    // The array form is [latency, slots].
    auto array = stream::read_report("[12, {}]");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->latency, 12u);
    EXPECT_TRUE(array->slots.empty());

    // Refused: a missing slots field, a repeated key, a negative latency, a repeated slot, a
    // one-element array, and text that isn't JSON.
    for (const char* text : {R"({"latency":3})", R"({"latency":3,"slots":{},"latency":4})", R"({"latency":-1,"slots":{}})",
                             R"({"latency":1,"slots":{"a":1,"a":2}})", "[1]", "nonsense"}) {
        auto bad = stream::read_report(text);
        ASSERT_FALSE(bad.ok()) << text;
        EXPECT_TRUE(is_connection_error(bad.error())) << text;
    }
    // The message names the missing field.
    EXPECT_NE(stream::read_report(R"({"latency":3})").error().message.find("`slots`"), std::string::npos);
}

TEST(ExitReason, TakesTheLastLineThatSaysSomething) {
    const std::string long_line(600, 'x');
    const struct {
        std::string log;
        std::string reason;
    } cases[] = {
        {"loading\nCould not load Gain.\nobjc[12]: warning\n\n", "Could not load Gain."},
        {"Bad chain.\r\n   \nsee file:///tmp/x\n", "Bad chain."},
        {"  indented reason  \n", "  indented reason  "},
        {"objc[1]: only noise\n\t\n", std::string(stream::NOT_STARTED)},
        {"", std::string(stream::NOT_STARTED)},
        {"fine\n\xFF\xFE broken\n", std::string(stream::NOT_STARTED)},
        {long_line + "\n", std::string(500, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(stream::exit_reason(c.log), c.reason) << c.log;
}

TEST(LiveBlock, BodyChecksInOrder) {
    // Builds a block body with id 7, the given frame count and sample_bytes zero bytes.
    const auto body = [](std::uint32_t frames, std::size_t sample_bytes) {
        Bytes out;
        put_u32(out, 7);
        put_u32(out, frames);
        out.resize(out.size() + sample_bytes);
        return out;
    };
    const struct {
        Bytes body;
        std::string_view error;
    } cases[] = {
        {Bytes(7), stream::INCOMPLETE_BLOCK},
        {body(0, 0), stream::INVALID_BLOCK},
        {body(1025, 8 * 1025), stream::INVALID_BLOCK},
        {body(4, 33), stream::INVALID_BLOCK},
        {body(4, 31), stream::INVALID_BLOCK},
    };
    for (const auto& c : cases) {
        auto block = stream::read_live_block(c.body);
        ASSERT_FALSE(block.ok());
        EXPECT_EQ(block.error().message, c.error);
    }
    // 1024 frames is the largest block accepted, carrying 8192 sample bytes.
    auto good = stream::read_live_block(body(1024, 8 * 1024));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->id, 7u);
    EXPECT_EQ(good->frames, 1024u);
    EXPECT_EQ(good->samples.size(), 8192u);
}

TEST(AudioStreamPacket, ChecksInOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Bytes bytes;
        std::string_view error;
    } bad[] = {
        {"23 bytes", Bytes(23), stream::INCOMPLETE_PACKET},
        {"24 bytes of one frame", packet(1, 1, 0, -1, 0), stream::INVALID_PACKET},
        {"frames 0", packet(1, 0, 0, -1, 0), stream::INVALID_PACKET},
        {"frames 1025", packet(1, 1025, 0, -1, 8 * 1025), stream::INVALID_PACKET},
        {"start 1.5", packet(1, 1, 1.5, -1, 8), stream::INVALID_PACKET},
        {"start -1", packet(1, 1, -1, -1, 8), stream::INVALID_PACKET},
        {"start 2^53", packet(1, 1, 9007199254740992.0, -1, 8), stream::INVALID_PACKET},
        {"start infinite", packet(1, 1, inf, -1, 8), stream::INVALID_PACKET},
        {"start NaN", packet(1, 1, nan, -1, 8), stream::INVALID_PACKET},
        {"length between", packet(1, 2, 0, -1, 12), stream::INVALID_PACKET},
        {"one byte more than keyed", packet(1, 2, 0, -1, 33), stream::INVALID_PACKET},
        {"song 86400.5", packet(1, 1, 0, 86400.5, 8), stream::INVALID_PACKET},
        {"song infinite", packet(1, 1, 0, inf, 8), stream::INVALID_PACKET},
        {"song NaN", packet(1, 1, 0, nan, 8), stream::INVALID_PACKET},
        {"song minus infinity", packet(1, 1, 0, -inf, 8), stream::INVALID_PACKET},
    };
    for (const auto& c : bad) {
        auto decoded = stream::decode_stream_packet(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.error().message, c.error) << c.name;
    }
    const struct {
        const char* name;
        Bytes bytes;
        bool song_time;
        bool sidechain;
    } good[] = {
        {"stereo without song time", packet(1, 1024, 0, -1, 8 * 1024), false, false},
        {"keyed without song time", packet(1, 1024, 0, -0.5, 16 * 1024), false, true},
        {"stereo at song time 0", packet(1, 1, -0.0, 0, 8), true, false},
        {"keyed at the last second", packet(1, 1, 9007199254740991.0, 86400, 16), true, true},
        {"minus zero song time", packet(1, 1, 3, -0.0, 8), true, false},
    };
    for (const auto& c : good) {
        auto decoded = stream::decode_stream_packet(c.bytes);
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
        EXPECT_EQ(decoded->has_song_time, c.song_time) << c.name;
        EXPECT_EQ(decoded->sidechain, c.sidechain) << c.name;
    }
    // 16 408 is 24 header bytes plus 16 × 1024 keyed sample bytes.
    EXPECT_EQ(stream::MAX_PACKET, 16'408u);
}

TEST(AudioRelay, EachPacketGoesOutWithItsCommandAndItsStartComesBackBitForBit) {
    const struct {
        double song;
        std::size_t per_frame;
        std::uint32_t command;
        bool time_first;
    } cases[] = {
        {-1, 8, stream::PROCESS, false},
        {-1, 16, stream::PROCESS_WITH_KEY, false},
        {0, 8, stream::PROCESS_AT, true},
        {12.25, 16, stream::PROCESS_WITH_KEY_AT, true},
    };
    for (const auto& c : cases) {
        Peer peer;
        constexpr std::uint32_t frames = 3;
        // The start is -0.0, so the echo must keep its sign bit, which a numeric comparison would
        // miss.
        const Bytes message = packet(5, frames, -0.0, c.song, c.per_frame * frames);
        Bytes answer;
        put_u32(answer, 480);
        for (std::size_t i = 0; i < 8 * frames; ++i) answer.push_back(static_cast<std::uint8_t>(200 + i));
        peer.send(frame(0, answer));
        Bytes reply;
        auto relayed = stream::relay_packet(*peer.session, 5, message, reply);
        ASSERT_TRUE(relayed.ok()) << relayed.error().message;
        // A song time travels as an 8-byte double ahead of the samples: for example 8 + 16 × 3 =
        // 56 payload bytes for the keyed case with a time.
        const std::size_t payload = (c.time_first ? 8 : 0) + c.per_frame * frames;
        const Bytes request = peer.take(8 + payload);
        EXPECT_EQ(u32_at(request, 0), c.command);
        EXPECT_EQ(u32_at(request, 4), frames);
        Bytes expected;
        if (c.time_first) put_f64(expected, c.song);
        expected.insert(expected.end(), message.begin() + 24, message.end());
        EXPECT_EQ(Bytes(request.begin() + 8, request.end()), expected);
        ASSERT_EQ(reply.size(), 8 + answer.size());
        // The reply opens with the packet's start bytes, 8 to 16, copied unchanged, followed by
        // the helper's answer.
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), Bytes(message.begin() + 8, message.begin() + 16));
        EXPECT_EQ(Bytes(reply.begin() + 8, reply.end()), answer);
    }
}

TEST(AudioRelay, ForeignIdsAndWrongSizedRepliesAreRefused) {
    Peer peer;
    Bytes reply;
    // A packet for id 5 sent to session 6 is refused as EXPIRED.
    auto expired = stream::relay_packet(*peer.session, 6, packet(5, 1, 0, -1, 8), reply);
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.error().message, stream::EXPIRED);

    Bytes answer;
    put_u32(answer, 0);
    // 16 bytes, where one frame needs 4 + 8 = 12, so the reply is refused as the wrong size.
    answer.resize(4 + 8 + 4);
    peer.send(frame(0, answer));
    auto wrong = stream::relay_packet(*peer.session, 5, packet(5, 1, 0, -1, 8), reply);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, stream::INVALID_AUDIO_BLOCK);
}

// A block with infinities or NaNs reaches the helper with those samples at zero and the others
// unchanged, on both live paths (the audio endpoint's packets and vst3_stream_process's blocks),
// so one bad value costs silence instead of the helper ending the chain.
TEST(AudioRelay, NonFiniteSamplesReachTheHelperAsZeros) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> sent = {0.5F, nan, inf, -inf, -0.25F, 1e30F, -nan, 0.0F};
    // Only NaNs and infinities become zero. 1e30 is finite and passes unchanged, and the sign of
    // -nan makes no difference.
    const std::vector<float> expected = {0.5F, 0.0F, 0.0F, 0.0F, -0.25F, 1e30F, 0.0F, 0.0F};
    constexpr std::uint32_t frames = 4;  // planar stereo: eight samples
    const auto bytes_of = [](const std::vector<float>& samples) {
        Bytes out(samples.size() * 4);
        std::memcpy(out.data(), samples.data(), out.size());
        return out;
    };
    Bytes answer;
    put_u32(answer, 0);
    answer.resize(4 + 8 * frames);
    struct Path {
        const char* name;
        std::function<bool(stream::LiveSession&)> send;
    };
    const Path paths[] = {
        {"audio endpoint packet",
         [&](stream::LiveSession& session) {
             // A header for 4 frames with no samples, to which the eight floats are appended.
             Bytes message = packet(5, frames, 0, -1, 0);
             const Bytes samples = bytes_of(sent);
             message.insert(message.end(), samples.begin(), samples.end());
             Bytes reply;
             return stream::relay_packet(session, 5, message, reply).ok();
         }},
        {"vst3_stream_process block",
         [&](stream::LiveSession& session) {
             Bytes body;
             put_u32(body, 5);
             put_u32(body, frames);
             const Bytes samples = bytes_of(sent);
             body.insert(body.end(), samples.begin(), samples.end());
             auto block = stream::read_live_block(body);
             return block.ok() && stream::process_block(session, *block).ok();
         }},
    };
    for (const auto& path : paths) {
        Peer peer;
        peer.send(frame(0, answer));
        EXPECT_TRUE(path.send(*peer.session)) << path.name;
        // Both paths send stereo without a song time, so the request is the 8-byte header plus 32
        // sample bytes.
        const Bytes request = peer.take(8 + 8 * frames);
        ASSERT_EQ(request.size(), 8 + 8 * frames) << path.name;
        EXPECT_EQ(Bytes(request.begin() + 8, request.end()), bytes_of(expected)) << path.name;
    }
}

}  // namespace
