/*
 * Runs one Python worker process and trades JSON lines with it. start writes the script, the setup
 * and an empty log into a fresh temp directory and launches the runtime; the platform's reader
 * thread feeds output to a ReplyReader, which parses whole lines into the shared ReplyChannel. run
 * writes one request and then polls that channel, checking cancel, the time limit, disconnection
 * and process exit between waits. The destructor marks the receiver gone before ending the
 * process, so the reader stops queueing values.
 */
#include "rvc/worker.h"

#include <vector>

#include "models/json_write.h"
#include "rvc/errors.h"
#include "rvc/folders.h"
#include "rvc/worker_script.h"

namespace varelune::rvc {

namespace fs = std::filesystem;

namespace {

// The longest a run waits for a reply before it checks cancel, the time limit and process exit
// again.
constexpr auto POLL = std::chrono::milliseconds(50);

}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last continuation byte sits at i + extra and must be inside the input, so
        // a truncated sequence at the end fails.
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0, which is below MIN[1] = 0x80, so it is refused as
        // overlong.
        if (code < MIN[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool ReplyReader::operator()(std::string_view chunk) {
    for (const char c : chunk) {
        if (c != '\n') {
            line_.push_back(c);
            // The limit is checked on each byte, so an endless line is dropped before it grows
            // past MAX_REPLY_LINE.
            if (line_.size() > MAX_REPLY_LINE) return false;
            continue;
        }
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        if (!valid_utf8(line_)) return false;
        auto value = nlohmann::json::parse(line_, nullptr, false);
        line_.clear();
        // With exceptions off, bad JSON yields a discarded value; such a line is skipped, and its
        // buffer is already cleared.
        if (value.is_discarded()) continue;
        std::lock_guard lock(channel_->mutex);
        // Once the Worker is gone, nothing drains the queue, so returning false stops the reader.
        if (channel_->receiver_gone) return false;
        channel_->values.push_back(std::move(value));
        channel_->ready.notify_all();
    }
    return true;
}

void ReplyReader::end() {
    std::lock_guard lock(channel_->mutex);
    // run looks at this flag only when the queue is empty, so replies sent before the end are
    // still handled.
    channel_->disconnected = true;
    channel_->ready.notify_all();
}

AppResult<std::unique_ptr<Worker>> Worker::start(platform::Platform& platform, const models::RvcSetup& setup,
                                                 std::string identity, const fs::path& cache) {
    auto dir = make_temp_dir(cache);
    if (!dir.ok()) return std::move(dir).error();
    const fs::path script = *dir / "worker.py";
    const fs::path setup_file = *dir / "setup.json";
    const fs::path log = *dir / "worker.log";
    auto written = write_file(script, worker_script());
    if (written.ok()) written = write_file(setup_file, models::to_compact_json(setup));
    if (written.ok()) written = write_file(log, "");
    if (!written.ok()) {
        remove_tree(*dir);
        return std::move(written).error();
    }
    std::unique_ptr<Worker> worker(new Worker());
    worker->replies_ = std::make_shared<ReplyChannel>();
    worker->identity_ = std::move(identity);
    worker->dir_ = std::move(*dir);
    const fs::path program = fs::path(setup.root) / ".venv" / "bin" / "python";
    platform::Launch launch{program, {script.string(), "--server", "--setup", setup_file.string()}, {}, log, true};
    // The reader shares the channel, never the Worker: it may outlive neither, and stops with it.
    auto reader = std::make_shared<ReplyReader>(worker->replies_);
    // Both callbacks capture the shared reader by value, so it lives as long as they do.
    auto process = platform.start_piped(
        launch, [reader](std::string_view chunk) { return (*reader)(chunk); }, [reader] { reader->end(); });
    if (!process.ok()) {
        remove_tree(worker->dir_);
        // Clearing the path keeps the destructor from removing the directory a second time.
        worker->dir_.clear();
        return invalid("The local RVC Python runtime could not start.");
    }
    worker->process_ = std::move(*process);
    return worker;
}

Worker::~Worker() {
    if (replies_) {
        std::lock_guard lock(replies_->mutex);
        // The reader checks this under the same mutex, so after this point it pushes nothing more.
        replies_->receiver_gone = true;
    }
    // Closes the worker's input, kills and reaps it, and joins its reader.
    process_.reset();
    if (!dir_.empty()) remove_tree(dir_);
}

AppResult<bool> Worker::exited() {
    auto end = process_->poll();
    if (!end.ok()) return io();
    return end->has_value();
}

AppResult<void> Worker::run(const nlohmann::json& request, const std::atomic<bool>& cancel,
                            const ProgressFn& progress, std::chrono::steady_clock::duration limit) {
    if (!process_->write(request.dump() + "\n")) return io();
    const auto started = std::chrono::steady_clock::now();
    // request.at throws when the request has no "id"; replies must equal this exact JSON value.
    const nlohmann::json& id = request.at("id");
    for (;;) {
        if (cancel.load()) return cancelled();
        if (std::chrono::steady_clock::now() - started > limit) return invalid("RVC took too long.");
        std::optional<nlohmann::json> value;
        bool disconnected = false;
        {
            std::unique_lock lock(replies_->mutex);
            // The wait ends after POLL even with no reply, so cancel and the limit are checked at
            // least that often.
            replies_->ready.wait_for(lock, POLL, [&] { return !replies_->values.empty() || replies_->disconnected; });
            if (!replies_->values.empty()) {
                value = std::move(replies_->values.front());
                replies_->values.pop_front();
            } else {
                disconnected = replies_->disconnected;
            }
        }
        if (!value) {
            if (disconnected) return invalid("RVC worker disconnected.");
            auto gone = exited();
            if (!gone.ok()) return std::move(gone).error();
            if (*gone) return invalid("RVC worker exited. Select the voice again to retry.");
            continue;
        }
        const nlohmann::json none;
        const nlohmann::json& reply_id = value->is_object() && value->contains("id") ? (*value)["id"] : none;
        // Non-objects and replies without "id" compare as null, so they never match a non-null
        // request id.
        if (reply_id != id) continue;
        // An "error" key ends the run even when the same reply carries progress or complete.
        if (value->contains("error")) return invalid("Local RVC region rendering failed. Native harmony is available.");
        if (value->contains("progress")) progress((*value)["progress"]);
        auto complete = value->find("complete");
        // Only a boolean true ends the run; "complete": 1 or false keeps it waiting.
        if (complete != value->end() && complete->is_boolean() && complete->get<bool>()) return {};
    }
}

}  // namespace varelune::rvc
