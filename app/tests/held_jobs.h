#pragma once
// An executor for router tests that runs command tasks at once and keeps blocking jobs until the
// test lets them run: the widest possible gap between a command's task and its job, the same on a
// loaded machine as on an idle one.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/router.h"

namespace varelune::test {

struct HeldJobs final : commands::Executor {
    std::deque<std::function<void()>> jobs;
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    processing::core::Parallel parallel() override { return {}; }
    // Runs the job queued last, leaving those before it held.
    void run_newest() {
        auto job = std::move(jobs.back());
        jobs.pop_back();
        job();
    }
    void run_all() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

// Routes a call; its reply, once there is one.
inline std::shared_ptr<std::optional<commands::Reply>> route(commands::Router& router, const std::string& name,
                                                             const std::string& arguments) {
    auto reply = std::make_shared<std::optional<commands::Reply>>();
    commands::Call call;
    call.command = name;
    call.args = nlohmann::json::parse(arguments);
    if (!router.route_command(std::move(call), [reply](commands::Reply r) { *reply = std::move(r); })) {
        *reply = commands::Reply::shell_error("unrouted");
    }
    return reply;
}

}  // namespace varelune::test
