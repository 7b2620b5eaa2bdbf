/*
 * Limits how many offline renders run at once with a counter, an exclusive flag and a condition
 * variable. Permits release their place when they are destroyed.
 */
#include "vst3_chain/offline_jobs.h"

#include <chrono>

namespace varelune::vst3_chain {

namespace {

constexpr std::uint64_t CAPACITY_MEMORY = 17'179'869'184;  // 16 GiB
constexpr auto RECHECK = std::chrono::milliseconds(250);

}  // namespace

unsigned parallel_capacity(const vst3::MachineFacts& facts) {
    const bool room = facts.processors >= 4 && facts.memory_bytes && *facts.memory_bytes >= CAPACITY_MEMORY &&
                      facts.pressure_normal && *facts.pressure_normal;
    return room ? 2 : 1;
}

// Waiters recheck every 250 ms even without a release, so a change in capacity_ is noticed.
OfflineJobs::Permit OfflineJobs::acquire(bool exclusive) {
    std::unique_lock held(lock_);
    while (true) {
        // An idle pool admits anyone, even an exclusive request. Its flag then keeps later
        // arrivals out.
        if (active_ == 0) {
            active_ = 1;
            exclusive_ = exclusive;
            return Permit(*this);
        }
        if (!exclusive && !exclusive_ && active_ < capacity_()) {
            ++active_;
            return Permit(*this);
        }
        released_.wait_for(held, RECHECK);
    }
}

std::size_t OfflineJobs::active() {
    const std::lock_guard held(lock_);
    return active_;
}

void OfflineJobs::release() {
    {
        const std::lock_guard held(lock_);
        --active_;
        // The exclusive flag clears only when the last holder leaves.
        if (active_ == 0) exclusive_ = false;
    }
    released_.notify_all();
}

}  // namespace varelune::vst3_chain
