#pragma once
// Routes one call through a router in the test process and waits for its reply. A hang is left
// to ctest's time-out rather than a deadline a loaded machine could miss.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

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

// The message of a rejection; any other reply (a result, a rejection in another shape, text that
// is not JSON) as its whole text, so that an unexpected reply fails the expectation with what it said.
inline std::string message_of(const commands::Reply& reply) {
    const auto json = nlohmann::json::parse(reply.text, nullptr, false);
    if (reply.rejected() && json.is_object() && json.contains("message") && json["message"].is_string()) {
        return json["message"].get<std::string>();
    }
    return reply.text;
}

}  // namespace varelune::test
