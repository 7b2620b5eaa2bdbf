#pragma once
// Waits for a state a test needs. The limit only stops a wait for a state that never comes: a
// loaded machine takes many times longer than a quiet one, so it is minutes, not seconds.

#include <chrono>
#include <thread>

namespace varelune::test {

inline constexpr std::chrono::milliseconds NEVER_LIMIT = std::chrono::minutes(5);
// The same for a socket's receive limit (SO_RCVTIMEO), in whole seconds.
inline constexpr long NEVER_SECONDS = std::chrono::duration_cast<std::chrono::seconds>(NEVER_LIMIT).count();

// Checks `ready` until it holds or the limit has passed; returns whether it holds.
template <typename Ready>
bool wait_until(Ready&& ready, std::chrono::milliseconds limit = NEVER_LIMIT) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace varelune::test
