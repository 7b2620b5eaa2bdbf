#pragma once
// Routes one call through a router in the test process and waits for its reply. A hang is left
// to ctest's time-out rather than a deadline a loaded machine could miss.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>

#include "commands/router.h"

namespace varelune::test {

inline commands::Reply call_and_wait(commands::Router& router, commands::Call call) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto future = promise->get_future();
    if (!router.route_command(std::move(call), [promise](commands::Reply r) { promise->set_value(std::move(r)); })) {
        ADD_FAILURE() << "the router did not take the call";
        return commands::Reply::shell_error("not routed");
    }
    return future.get();
}

}  // namespace varelune::test
