#pragma once
// The managed live chain sessions: the registry of open sessions by id and the id counter, each
// behind a shared handle so a blocking job can carry them, and the platform edges the sessions
// are built on. The counter starts at 0, so the first live session of a run gets id 1.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "error/app_error.h"
#include "vst3/platform.h"
#include "vst3_stream/live_session.h"
#include "vst3_stream/stream_platform.h"

namespace varelune::vst3_stream {

inline constexpr std::size_t MAX_SESSIONS = 32;

struct StreamState {
    StreamState(std::shared_ptr<vst3::Platform> helpers, std::shared_ptr<StreamPlatform> sockets)
        : platform(std::move(helpers)), stream_platform(std::move(sockets)) {}

    struct Registry {
        std::mutex lock;
        std::map<std::uint32_t, std::shared_ptr<LiveSession>> sessions;
        // Pages that went (see page_sessions.h): an open one of them still had under way closes
        // its session instead of registering it. A page that comes back leaves the set.
        std::set<std::string, std::less<>> gone_pages;
        // Set at exit: from then on no open registers its session.
        bool closing = false;
    };

    // A new reference to the open session with this id, or NOT_ACTIVE. Takes the registry's lock
    // for the lookup only.
    AppResult<std::shared_ptr<LiveSession>> get(std::uint32_t id) const;

    std::shared_ptr<Registry> open_sessions = std::make_shared<Registry>();
    std::shared_ptr<std::atomic<std::uint32_t>> last_id = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<vst3::Platform> platform;
    std::shared_ptr<StreamPlatform> stream_platform;
    // How long a helper may take to load its plug-ins and connect, and how long a chain
    // replacement and an editor window may take to answer.
    std::chrono::milliseconds connect_limit = std::chrono::seconds(120);
    std::chrono::milliseconds graph_limit = std::chrono::seconds(180);
    std::chrono::milliseconds editor_limit = std::chrono::seconds(86400);
};

}  // namespace varelune::vst3_stream
