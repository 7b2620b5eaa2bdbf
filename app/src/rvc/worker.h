#pragma once
// One running worker process: the connected folder's Python running our worker script in server
// mode, talked to by JSON lines. It is started through the platform edge: its standard input is a
// pipe that only this program holds and it gets the parent-death signal, so the script ends the
// moment this program goes away, however it ends.
//
// Request (one line to the worker, keys sorted): {"id", "input", "output", "setup"}.
// Replies (one JSON object per line from the worker), each with the request's "id":
//   {"id", "progress": {...}}   after each region
//   {"id", "complete": true, "report": {...}}
//   {"id", "error": text}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "models/rvc.h"
#include "platform/platform.h"

namespace varelune::rvc {

// The reply channel between a worker's reader thread and the job waiting on it.
struct ReplyChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<nlohmann::json> values;
    bool disconnected = false;  // the reader stopped; every value it sent is in `values`
    bool receiver_gone = false;  // the Worker was dropped; the reader stops at its next line
};

// Splits a worker's output into JSON lines for `channel`; the platform's reader thread feeds it.
// Stops at a line that is not UTF-8 or longer than MAX_REPLY_LINE, or once the receiver is gone;
// lines that are not JSON are skipped.
class ReplyReader {
public:
    explicit ReplyReader(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
    // Takes the next piece of output; false: stop reading.
    bool operator()(std::string_view chunk);
    // The reading stopped: every value sent is in the channel.
    void end();

private:
    std::shared_ptr<ReplyChannel> channel_;
    std::string line_;
};

// The longest reply line read; a longer one is a broken worker.
inline constexpr std::size_t MAX_REPLY_LINE = 1024 * 1024;

using ProgressFn = std::function<void(const nlohmann::json&)>;

class Worker {
public:
    // Starts a worker in a new ".tmp…" directory inside `cache` (the "rvc-v2" folder).
    static AppResult<std::unique_ptr<Worker>> start(platform::Platform& platform, const models::RvcSetup& setup,
                                                    std::string identity, const std::filesystem::path& cache);
    // Ends the process (killed and reaped), then removes the worker directory.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Sends one request and waits for the reply that ends it: success on {"complete": true}.
    // Fails on cancel, after `limit`, on an error reply, or when the process or its output ends.
    AppResult<void> run(const nlohmann::json& request, const std::atomic<bool>& cancel, const ProgressFn& progress,
                        std::chrono::steady_clock::duration limit);

    // Asks without waiting whether the process has ended; an error when the question fails.
    AppResult<bool> exited();

    const std::string& identity() const { return identity_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    Worker() = default;

    std::shared_ptr<ReplyChannel> replies_;
    std::string identity_;
    std::unique_ptr<platform::PipedChild> process_;
    std::filesystem::path dir_;
};

// Whether `bytes` is well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

}  // namespace varelune::rvc
