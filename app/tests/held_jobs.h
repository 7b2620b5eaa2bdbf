#pragma once
// An executor for router tests that runs command tasks at once and keeps blocking jobs until the
// test lets them run: the widest possible gap between a command's task and its job, the same on a
// loaded machine as on an idle one.

#include <deque>
#include <functional>

#include "commands/executor.h"

namespace varelune::test {

struct HeldJobs final : commands::Executor {
    std::deque<std::function<void()>> jobs;
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    processing::core::Parallel parallel() override { return {}; }
    void run_all() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

}  // namespace varelune::test
