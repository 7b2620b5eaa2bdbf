/*
 * Opens live chain sessions and handles their registry entries and raw blocks. An open checks the
 * sample rate and chain, resolves the chain to a graph, writes it into a fresh job folder, starts
 * the helper and accepts its connection on the folder's socket. It then reads the helper's chain
 * report and checks its latency, and only after that takes an id and an audio endpoint. The
 * session is registered under the registry lock, after a last check that the registry is not
 * closing and the owning page has not gone. Removal, helper shutdown and the parsing and relaying
 * of raw live blocks share the same session and registry state.
 */
#include "vst3_stream/live_chain.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "models/json_text.h"
#include "vst3/helper.h"
#include "vst3_chain/chain_render.h"

namespace varelune::vst3_stream {

namespace fs = std::filesystem;

namespace {

// The pause between accept attempts; each pass of the wait loop in start_helper also polls the
// helper and checks connect_limit.
constexpr auto CONNECT_POLL = std::chrono::milliseconds(10);
// The helper refuses a longer socket path.
constexpr std::size_t MAX_SOCKET_PATH = 103;

// An empty line counts as blank too, because find_first_not_of on an empty view returns npos.
bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Steps 5 to 12 of an open: the job folder with its chain, listener and log, the helper started
// and connected. The listener is closed when this returns, whatever the outcome; on failure the
// helper is killed and reaped and the folder removed.
struct Started {
    vst3::JobFolder folder;
    std::unique_ptr<vst3::Child> helper;
    std::unique_ptr<Connection> connection;
};

// The folder, graph.json, the listener and an empty host.log all exist before the helper is
// launched, so it can connect at once and the log can be read even if the helper wrote nothing.
AppResult<Started> start_helper(StreamState& streams, const std::string& graph_text, std::uint32_t rate) {
    auto made = streams.platform->make_job_folder();
    if (!made.ok()) return io(made.error());
    vst3::JobFolder folder(std::move(made).value());
    const fs::path socket_path = folder.path() / "stream.sock";
    if (socket_path.string().size() > MAX_SOCKET_PATH) {
        return io("the temporary folder's path is too long for the audio socket");
    }
    if (auto written = vst3::write_file(folder.path() / "graph.json", graph_text); !written.ok()) {
        return io(written.error());
    }
    auto listener = streams.stream_platform->listen(socket_path);
    if (!listener.ok()) return io(listener.error());
    const fs::path log = folder.path() / "host.log";
    if (auto made_log = vst3::write_file(log, std::string_view()); !made_log.ok()) return io(made_log.error());
    auto program = vst3::helper(*streams.platform);
    if (!program.ok()) return std::move(program).error();
    // The helper gets the mode "chain", the job folder and the rate as decimal text; the log path
    // goes into the launch as well.
    auto started = streams.platform->start(
        vst3::Launch{*program, {"chain", folder.path().string(), std::to_string(rate)}, {}, log});
    if (!started.ok()) return io(started.error());
    // Dropping the helper's handle kills and reaps it, so every return below leaves none behind.
    std::unique_ptr<vst3::Child> helper = std::move(started).value();

    // The connect time limit is counted from the launch, not from the start of the open.
    const auto begun = std::chrono::steady_clock::now();
    while (true) {
        // A null accepted value means no connection is pending yet. Accept is tried before poll,
        // so a helper that connected and then exited still counts as started.
        auto accepted = (*listener)->accept();
        if (!accepted.ok()) return io(accepted.error());
        if (*accepted) return Started{std::move(folder), std::move(helper), std::move(accepted).value()};
        auto ended = helper->poll();
        if (!ended.ok()) return io(ended.error());
        // An exit before connecting is reported with the reason taken from the end of the helper's
        // log.
        if (*ended) return fail(exit_reason(vst3::read_text_or_empty(log)));
        if (std::chrono::steady_clock::now() - begun > streams.connect_limit) return fail(SLOW_START);
        std::this_thread::sleep_for(CONNECT_POLL);
    }
}

// The helper's first message: its chain report. A length over the limit is refused unread.
AppResult<GraphReport> handshake(LiveSession& session) {
    const std::lock_guard held(session.socket_lock);
    Connection& connection = *session.socket;
    // The reply header is a 32-bit status and then a 32-bit length, in the native little-endian
    // order.
    std::array<std::uint8_t, 8> header{};
    if (auto read = connection.read(header); !read.ok()) return io(read.error());
    std::uint32_t status = 0;
    std::uint32_t length = 0;
    std::memcpy(&status, header.data(), 4);
    std::memcpy(&length, header.data() + 4, 4);
    // The length is checked before the buffer is allocated. For example, 4,194,305 is refused,
    // while exactly 4,194,304 is read.
    if (length > MAX_HANDSHAKE) return fail(BAD_HANDSHAKE);
    std::vector<std::uint8_t> payload(length);
    if (auto read = connection.read(payload); !read.ok()) return io(read.error());
    if (status != 0) return fail(BAD_HANDSHAKE);
    return read_report(payload);
}

}  // namespace

std::string exit_reason(std::string_view log) {
    // A log that is not UTF-8 says nothing usable.
    for (std::size_t i = 0; i < log.size();) {
        const std::size_t length = models::utf8_sequence_length(log, i);
        if (length == 0) return std::string(NOT_STARTED);
        i += length;
    }
    const auto lines = vst3::log_lines(log);
    // The log is scanned from its last line backwards, so the most recent useful line wins.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (blank(*line) || line->starts_with("objc[") || line->find("file:///") != std::string_view::npos) continue;
        return vst3::first_chars(*line, vst3::LOG_LINE_CHARS);
    }
    return std::string(NOT_STARTED);
}

AppResult<OpenResult> open(StreamState& streams, vst3::CatalogState& catalog, const OpenRequest& request,
                           std::string_view owner) {
    // Both bounds are inclusive: 8000 and 192000 pass, and 7999 fails.
    if (request.sample_rate < MIN_RATE || request.sample_rate > MAX_RATE) return fail(BAD_RATE);
    if (vst3_chain::has_no_plugins(request.chain)) return fail(vst3_chain::VOCAL_NO_PLUGINS);
    auto graph = vst3_chain::resolve_chain(catalog, request.chain);
    if (!graph.ok()) return std::move(graph).error();
    {
        // The session count is checked here without holding the lock during the slow start, and
        // the lock is taken again only to register.
        const std::lock_guard held(streams.open_sessions->lock);
        if (streams.open_sessions->sessions.size() >= MAX_SESSIONS) return fail(TOO_MANY);
    }
    auto started = start_helper(streams, vst3_chain::graph_text(*graph), request.sample_rate);
    if (!started.ok()) return std::move(started).error();
    // From here the session owns the helper and the folder: dropping it undoes everything.
    auto session = std::make_shared<LiveSession>(std::move(started->connection), std::move(started->helper),
                                                 std::move(started->folder));
    session->owner = std::string(owner);
    auto report = handshake(*session);
    if (!report.ok()) return std::move(report).error();
    // The limit is two seconds of samples. At 48000 Hz the limit is 96000, so a latency of 96001
    // fails while 96000 passes.
    if (static_cast<std::uint64_t>(report->latency) > 2ULL * request.sample_rate) return fail(LATENCY_LIMIT);
    // The id is taken only after the handshake and the latency check, so a failed open uses up no
    // id.
    const std::uint32_t id = ++*streams.last_id;
    auto endpoint = streams.stream_platform->serve_audio(session, id);
    if (!endpoint.ok()) return std::move(endpoint).error();
    std::shared_ptr<LiveSession> displaced;
    bool refused = false;
    {
        const std::lock_guard held(streams.open_sessions->lock);
        auto& registry = *streams.open_sessions;
        // An empty owner is never refused because of gone_pages; only a registry that is closing
        // refuses it.
        refused = registry.closing || (!session->owner.empty() && registry.gone_pages.contains(session->owner));
        // std::exchange keeps any session already under this id, so it can be released after the
        // lock is dropped.
        if (!refused) displaced = std::exchange(registry.sessions[id], session);
    }
    if (refused) {
        // Nobody is left to close it: close it here, as vst3_stream_close would.
        session->closed = true;
        stop_helper(*session);
        return fail(NOT_ACTIVE);
    }
    // A session left under a wrapped id is released here, outside the lock: that kills its helper.
    displaced.reset();
    return OpenResult{id, report->latency, std::move(report->slots), std::move(report->sidechain),
                      std::move(endpoint).value()};
}

// Both the lookup and the erase happen under the registry lock, so only one caller can get a given
// session back.
std::shared_ptr<LiveSession> remove(StreamState& streams, std::uint32_t id) {
    std::shared_ptr<LiveSession> session;
    {
        const std::lock_guard held(streams.open_sessions->lock);
        auto found = streams.open_sessions->sessions.find(id);
        if (found == streams.open_sessions->sessions.end()) return nullptr;
        session = std::move(found->second);
        streams.open_sessions->sessions.erase(found);
    }
    // Setting closed lets wait_for and has_ended report CLOSED to anyone still working on this
    // session.
    session->closed = true;
    return session;
}

void stop_helper(LiveSession& session) {
    const std::lock_guard held(session.child_lock);
    // Only child_lock is taken here. A child that is already null is left alone.
    if (session.child) session.child->kill_and_wait();
}

// The block layout is a 4-byte id, a 4-byte frame count, then 8 bytes per frame (two planar float
// channels). For example, 256 frames need a body of exactly 8 + 2048 = 2056 bytes.
AppResult<LiveBlock> read_live_block(std::span<const std::uint8_t> body) {
    if (body.size() < 8) return fail(INCOMPLETE_BLOCK);
    LiveBlock block;
    std::memcpy(&block.id, body.data(), 4);
    std::memcpy(&block.frames, body.data() + 4, 4);
    // The frame count is widened to size_t before multiplying, so the size check cannot overflow
    // in 32 bits.
    if (block.frames < 1 || block.frames > MAX_FRAMES || body.size() != 8 + 8 * std::size_t{block.frames}) {
        return fail(INVALID_BLOCK);
    }
    // The samples view points into the body, so the body must outlive the returned block.
    block.samples = body.subspan(8);
    return block;
}

AppResult<std::vector<std::uint8_t>> process_block(LiveSession& session, const LiveBlock& block) {
    // The scratch buffer is used only when finite_samples has to zero a NaN or an infinity.
    std::array<std::uint8_t, MAX_BLOCK_SAMPLE_BYTES> scratch;
    auto reply = exchange_limited(session, PROCESS, block.frames, finite_samples(block.samples, scratch), REPLY_LIMIT);
    if (!reply.ok()) return reply;
    // A valid reply is a 4-byte latency followed by the same 8 bytes per frame. For example, 256
    // frames give a reply of 2052 bytes.
    if (reply->size() != 4 + 8 * std::size_t{block.frames}) return fail(INVALID_REPLY);
    return reply;
}

}  // namespace varelune::vst3_stream
