#pragma once
// The managed voice-conversion state: the running jobs with their cancel flags, the gate that
// admits one conversion at a time, the slot of the one worker process, and the ids cancelled
// before their job arrived. Copies share everything.
//
// Lock order: `jobs` before `early_cancels`; `gate` before `worker`. shutdown() takes `jobs` and
// `worker` one after the other, never both.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "platform/platform.h"
#include "rvc/worker.h"

namespace varelune::rvc {

inline constexpr std::size_t EARLY_CANCELS = 128;

struct RvcShared {
    std::mutex jobs_mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> jobs;
    std::mutex gate;
    std::mutex worker_mutex;
    std::unique_ptr<Worker> worker;
    std::mutex early_mutex;
    std::deque<std::string> early_cancels;
    // How long one job may wait for its worker's final reply.
    std::chrono::steady_clock::duration time_limit = std::chrono::seconds(3600);
};

class Job;

struct RvcState {
    std::shared_ptr<RvcShared> shared = std::make_shared<RvcShared>();
    // Starts the worker processes and knows the user's folders; none: no conversion can run.
    std::shared_ptr<platform::Platform> platform;

    // Registers a job; its flag starts set when cancel_rvc named the id before it arrived.
    AppResult<Job> start(std::string_view id) const;
    // Sets the job's flag, or remembers the id for a job still to come.
    AppResult<void> cancel(std::string_view id) const;
    // Cancels every running conversion and ends the worker process; blocks until it is gone.
    // Never fails.
    void shutdown() const;
};

// One registered conversion; deregistered when dropped.
class Job {
public:
    Job(std::string id, std::shared_ptr<std::atomic<bool>> cancel, RvcState state)
        : id_(std::move(id)), cancel_(std::move(cancel)), state_(std::move(state)) {}
    ~Job();
    Job(Job&& other) noexcept = default;
    Job& operator=(Job&&) = delete;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const std::string& id() const { return id_; }
    const std::atomic<bool>& cancel() const { return *cancel_; }
    bool cancelled() const { return cancel_->load(); }

private:
    std::string id_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    RvcState state_;
};

// 1 to 80 characters of A-Z, a-z, 0-9 and "-".
bool valid_job_id(std::string_view id);

}  // namespace varelune::rvc
