/*
 * Keeps the registry of running RVC jobs and their cancel flags, plus ids cancelled before their
 * job started. start and cancel both hold jobs_mutex while they touch early_cancels, so a cancel
 * cannot slip between a job's lookup and its registration.
 */
#include "rvc/rvc_state.h"

#include <algorithm>

#include "rvc/errors.h"

namespace varelune::rvc {

bool valid_job_id(std::string_view id) {
    if (id.empty() || id.size() > 80) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

AppResult<Job> RvcState::start(std::string_view id) const {
    if (!valid_job_id(id)) return invalid("Invalid RVC job identity.");
    std::lock_guard jobs(shared->jobs_mutex);
    // An id is unique only while its Job lives; once that Job is dropped, the same id may start
    // again.
    if (shared->jobs.count(id) != 0) return invalid("RVC job already exists.");
    bool early = false;
    {
        std::lock_guard cancels(shared->early_mutex);
        auto& list = shared->early_cancels;
        const auto before = list.size();
        // Every queued copy of the id is consumed: cancelling "a" twice before it starts leaves
        // two entries, and both are removed here.
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        early = list.size() != before;
    }
    auto flag = std::make_shared<std::atomic<bool>>(early);
    shared->jobs.emplace(std::string(id), flag);
    return Job(std::string(id), std::move(flag), *this);
}

AppResult<void> RvcState::cancel(std::string_view id) const {
    if (!valid_job_id(id)) return invalid("Invalid RVC job identity.");
    std::lock_guard jobs(shared->jobs_mutex);
    auto it = shared->jobs.find(id);
    if (it != shared->jobs.end()) {
        it->second->store(true);
        return {};
    }
    std::lock_guard cancels(shared->early_mutex);
    // At most EARLY_CANCELS ids are kept; the 129th drops the oldest, whose job would then start
    // uncancelled.
    if (shared->early_cancels.size() >= EARLY_CANCELS) shared->early_cancels.pop_front();
    shared->early_cancels.emplace_back(id);
    return {};
}

void RvcState::shutdown() const {
    {
        std::lock_guard jobs(shared->jobs_mutex);
        for (auto& [id, flag] : shared->jobs) flag->store(true);
    }
    std::unique_ptr<Worker> ending;
    {
        std::lock_guard slot(shared->worker_mutex);
        // The moved-out Worker is destroyed when ending leaves scope, after worker_mutex is
        // released.
        ending = std::move(shared->worker);
    }
}

Job::~Job() {
    if (!cancel_) return;  // moved from
    std::lock_guard jobs(state_.shared->jobs_mutex);
    auto it = state_.shared->jobs.find(id_);
    // Only the entry holding this job's own flag is erased.
    if (it != state_.shared->jobs.end() && it->second == cancel_) state_.shared->jobs.erase(it);
}

}  // namespace varelune::rvc
