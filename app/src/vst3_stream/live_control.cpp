/*
 * Acts on a running session through commands whose outcome arrives later as files in its job
 * folder. replace_chain sends the new graph with a fresh job number and waits for the graph result
 * file or its error file. edit_slot first removes any stale editor files for the slot, sends
 * OPEN_EDITOR and then waits the same way. wait_for polls every 30 ms for either file, the
 * session's closed flag, the helper's exit and the time limit. EditorGuard reserves a slot in the
 * session's editors set while edit_slot runs, and snapshot fetches every slot's state in a single
 * reply.
 */
#include "vst3_stream/live_control.h"

#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/json_bytes.h"
#include "models/json_text.h"
#include "vst3/helper.h"

namespace varelune::vst3_stream {

namespace fs = std::filesystem;

namespace {

constexpr auto WAIT_POLL = std::chrono::milliseconds(30);

// The view aliases the string's bytes without copying, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

AppResult<std::string> read_text(const fs::path& path) {
    auto bytes = vst3::read_file(path);
    if (!bytes.ok()) return io(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

// Any filesystem error, such as a missing folder, counts here as no file.
bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Whether the session was closed or its helper has ended; a request cut short by either is
// reported as the closed chain it is, not as the socket error it surfaced as.
bool has_ended(LiveSession& session) {
    if (session.closed) return true;
    const std::lock_guard held(session.child_lock);
    auto ended = session.child->poll();
    // A failed poll counts as ended, the same as an exit.
    return !ended.ok() || *ended;
}

}  // namespace

AppResult<std::string> wait_for(LiveSession& session, const fs::path& result, const fs::path& error,
                                std::chrono::milliseconds limit) {
    const auto begun = std::chrono::steady_clock::now();
    while (true) {
        // The result file is checked before the error file, so when both exist the result wins.
        if (is_file(result)) return read_text(result);
        if (is_file(error)) {
            auto text = read_text(error);
            if (!text.ok()) return text;
            // Parsing with exceptions off gives a discarded value for invalid JSON. Such a value
            // is not an object, so the whole text becomes the message.
            const auto parsed = nlohmann::json::parse(*text, nullptr, false);
            if (parsed.is_object()) {
                const auto message = parsed.find("error");
                if (message != parsed.end() && message->is_string()) return fail(message->get<std::string>());
            }
            return fail(*text);
        }
        // Files are checked before the closed flag and the helper, so an outcome already written
        // is returned even if the helper has since exited.
        if (session.closed) return fail(CLOSED);
        {
            const std::lock_guard held(session.child_lock);
            auto ended = session.child->poll();
            if (!ended.ok()) return io(ended.error());
            if (*ended) return fail(CLOSED);
        }
        // The limit is checked last, so even a zero limit gives one full round of checks.
        if (std::chrono::steady_clock::now() - begun > limit) return fail(NO_ANSWER);
        std::this_thread::sleep_for(WAIT_POLL);
    }
}

AppResult<GraphReport> replace_chain(LiveSession& session, vst3::CatalogState& catalog,
                                     const vst3_chain::ChainSpec& chain, std::chrono::milliseconds limit) {
    auto graph = vst3_chain::resolve_chain(catalog, chain);
    if (!graph.ok()) return std::move(graph).error();
    // graph_jobs is atomic, so concurrent replacements get distinct numbers. For example, the
    // first replacement uses job "1" and waits for graph-1.json or graph-1-error.json.
    const std::string job = std::to_string(++session.graph_jobs);
    std::string payload = "{\"graph\":";
    payload += vst3_chain::graph_text(*graph);
    payload += ",\"job\":";
    // The job goes in as a JSON string, giving a payload like {"graph":…,"job":"1"}.
    models::append_json_string(payload, job);
    payload += "}";
    const fs::path result = session.job_dir.path() / ("graph-" + job + ".json");
    const fs::path error = session.job_dir.path() / ("graph-" + job + "-error.json");
    auto sent = exchange_limited(session, REPLACE_CHAIN, static_cast<std::uint32_t>(payload.size()), bytes_of(payload),
                                 REPLY_LIMIT);
    if (!sent.ok()) return std::move(sent).error();
    auto text = wait_for(session, result, error, limit);
    if (!text.ok()) return std::move(text).error();
    std::error_code ignored;
    // Only the result file is removed, and a failure to remove it is ignored.
    fs::remove(result, ignored);
    return read_report(*text);
}

bool valid_slot(std::string_view slot) {
    // Because the slot becomes part of a file name below, these characters keep it to a single
    // name within the job folder.
    if (slot.empty() || slot.size() > 64) return false;
    for (const char c : slot) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

std::unique_ptr<EditorGuard> EditorGuard::claim(std::shared_ptr<LiveSession> session, std::string slot) {
    {
        const std::lock_guard held(session->editors_lock);
        // A failed insert means the slot is already claimed, so the caller gets null. The guard
        // holds a shared reference, which keeps the session alive while the editor runs.
        if (!session->editors.insert(slot).second) return nullptr;
    }
    return std::make_unique<EditorGuard>(std::move(session), std::move(slot));
}

EditorGuard::~EditorGuard() {
    const std::lock_guard held(session_->editors_lock);
    // Erasing the slot lets the next claim of the same slot succeed.
    session_->editors.erase(slot_);
}

AppResult<std::string> edit_slot(const EditorGuard& guard, std::chrono::milliseconds limit) {
    LiveSession& session = guard.session();
    const std::string& slot = guard.slot();
    const fs::path result = session.job_dir.path() / ("editor-" + slot + ".json");
    const fs::path error = session.job_dir.path() / ("editor-" + slot + "-error.json");
    // A file from an earlier opening of this slot must not answer this one.
    std::error_code ignored;
    fs::remove(result, ignored);
    fs::remove(error, ignored);
    auto sent = exchange_limited(session, OPEN_EDITOR, static_cast<std::uint32_t>(slot.size()), bytes_of(slot),
                                 REPLY_LIMIT);
    // A send that failed because the session closed or the helper ended is reported as CLOSED.
    if (!sent.ok()) return has_ended(session) ? fail(CLOSED) : std::move(sent).error();
    auto text = wait_for(session, result, error, limit);
    if (!text.ok()) return text;
    if (auto valid = vst3::validate(*text); !valid.ok()) return std::move(valid).error();
    return text;
}

AppResult<std::map<std::string, std::string>> snapshot(LiveSession& session) {
    // The snapshot uses the larger 256 MiB limit. Its reply is a JSON object mapping each slot to
    // its state text, and one invalid text fails the whole snapshot.
    auto reply = exchange_limited(session, SNAPSHOT, 0, {}, SNAPSHOT_LIMIT);
    if (!reply.ok()) return std::move(reply).error();
    auto states = models::read_json_bytes<std::map<std::string, std::string>>(*reply);
    if (!states.ok()) return io(states.error());
    for (const auto& [slot, text] : *states) {
        if (auto valid = vst3::validate(text); !valid.ok()) return std::move(valid).error();
    }
    return std::move(states).value();
}

}  // namespace varelune::vst3_stream
