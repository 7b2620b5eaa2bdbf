#pragma once
// One live chain session: a helper in chain mode, the socket it connected on and the job folder
// it works in, with the one request/reply exchange every live command and the audio endpoint use.
// Also the chain report the helper sends, the id request, and the module's two error forms.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/fields.h"
#include "vst3/platform.h"
#include "vst3_stream/stream_platform.h"

namespace varelune::vst3_stream {

inline constexpr std::string_view OPERATION = "vst3_stream";
inline constexpr std::string_view NOT_ACTIVE = "This vocal chain is no longer active.";
inline constexpr std::string_view OVERSIZED = "The vocal chain returned an oversized response.";
inline constexpr std::string_view CLOSED = "The vocal chain closed. Reopen the chain to continue.";

// The reply limits: 4 MiB for every request but the snapshot of every slot's state.
inline constexpr std::uint64_t REPLY_LIMIT = 4'194'304;
inline constexpr std::uint64_t SNAPSHOT_LIMIT = 268'435'456;

// The largest block of one request.
inline constexpr std::uint32_t MAX_FRAMES = 1024;

// The socket protocol's commands.
enum StreamCommand : std::uint32_t {
    PROCESS = 1,
    OPEN_EDITOR = 2,
    SNAPSHOT = 3,
    REPLACE_CHAIN = 5,
    PROCESS_WITH_KEY = 6,
    PROCESS_AT = 7,
    PROCESS_WITH_KEY_AT = 8,
};

// "Vocal chain audio connection: " and the failure's own text (socket, file, JSON, crashed job).
AppError io(std::string_view failure);
// A finished sentence as it stands.
AppError fail(std::string_view message);

// The helper's chain report: total latency and each slot's, in samples at the session's rate, and
// which slots take a sidechain key.
struct GraphReport {
    std::uint32_t latency = 0;
    std::map<std::string, std::uint32_t> slots;
    std::map<std::string, bool> sidechain;
};

struct IdRequest {
    std::uint32_t id = 0;
};

// A report as the helper writes it; a text that does not read as one is a connection error.
AppResult<GraphReport> read_report(std::span<const std::uint8_t> bytes);
AppResult<GraphReport> read_report(std::string_view text);

struct LiveSession {
    LiveSession(std::unique_ptr<Connection> connection, std::unique_ptr<vst3::Child> helper, vst3::JobFolder folder);
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;
    // Kills and reaps the helper, closes the socket, and then the job folder goes.
    ~LiveSession();

    // Whoever holds `socket_lock` owns the connection for one request and its reply.
    std::mutex socket_lock;
    std::unique_ptr<Connection> socket;
    std::mutex child_lock;
    std::unique_ptr<vst3::Child> child;
    vst3::JobFolder job_dir;  // the helper's files, removed with the session
    std::mutex editors_lock;
    std::set<std::string> editors;  // slots whose editor command is waiting
    std::atomic<std::uint32_t> graph_jobs{0};
    std::atomic<bool> closed{false};
    // The page that opened the session (see page_sessions.h); empty when the caller named none.
    // Set before the session is shared and never changed.
    std::string owner;
};

// One request and its reply payload, read into `reply` behind its first `offset` bytes (which are
// kept; the buffer grows only when it must). The payload is written as the given pieces in order.
// The announced length is checked against `limit` before anything is allocated. After a failure
// on the socket (a time-out, a short read, an oversized reply) the connection is out of step and
// is shut down, so every later exchange fails as a connection error too.
AppResult<void> exchange_into(LiveSession& session, std::uint32_t command, std::uint32_t argument,
                              std::span<const std::span<const std::uint8_t>> payload, std::uint64_t limit,
                              std::vector<std::uint8_t>& reply, std::size_t offset);

// The largest block's samples: 1024 frames of four planar channels (stereo and a stereo key).
inline constexpr std::size_t MAX_BLOCK_SAMPLE_BYTES = 4 * 4 * MAX_FRAMES;

// Planar 32-bit float `samples` as the helper may take them: unchanged when every sample is
// finite, else a copy in `scratch` with each infinity and NaN set to 0. The helper ends the
// whole chain at one such sample, so one bad value from a plug-in or a decoder costs a
// moment's silence instead. `samples` is at most MAX_BLOCK_SAMPLE_BYTES.
std::span<const std::uint8_t> finite_samples(std::span<const std::uint8_t> samples,
                                             std::array<std::uint8_t, MAX_BLOCK_SAMPLE_BYTES>& scratch);

// The reply payload of one request.
AppResult<std::vector<std::uint8_t>> exchange_limited(LiveSession& session, std::uint32_t command,
                                                      std::uint32_t argument, std::span<const std::uint8_t> payload,
                                                      std::uint64_t limit);

}  // namespace varelune::vst3_stream

namespace varelune::models::fields {

template <>
struct Record<vst3_stream::GraphReport> {
    static constexpr std::string_view name = "GraphReport";
    static constexpr auto fields = std::tuple{
        field("latency", &vst3_stream::GraphReport::latency),
        field("slots", &vst3_stream::GraphReport::slots),
        field("sidechain", &vst3_stream::GraphReport::sidechain, DEFAULTED),
    };
};

template <>
struct Record<vst3_stream::IdRequest> {
    static constexpr std::string_view name = "IdRequest";
    static constexpr auto fields = std::tuple{
        field("id", &vst3_stream::IdRequest::id),
    };
};

}  // namespace varelune::models::fields
