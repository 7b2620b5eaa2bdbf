#pragma once
// The limit on offline chain renders running at once: one, or two on a machine with room for
// them, and a very large render always alone. A permit gives its place back when dropped, on
// every path out of a render.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <utility>
#include <mutex>

#include "error/app_error.h"
#include "vst3/platform.h"

namespace varelune::vst3_chain {

// 2 with at least 4 processors, 16 GiB of memory and normal memory pressure; else 1.
unsigned parallel_capacity(const vst3::MachineFacts& facts);

class OfflineJobs {
public:
    // `capacity` is asked afresh whenever a request would join a running render.
    explicit OfflineJobs(std::function<unsigned()> capacity) : capacity_(std::move(capacity)) {}
    OfflineJobs(const OfflineJobs&) = delete;
    OfflineJobs& operator=(const OfflineJobs&) = delete;

    class Permit {
    public:
        explicit Permit(OfflineJobs& owner) : owner_(&owner) {}
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&&) = delete;
        Permit(const Permit&) = delete;
        ~Permit() {
            if (owner_ != nullptr) owner_->release();
        }

    private:
        OfflineJobs* owner_;
    };

    // Waits for a place; an exclusive request waits until nothing else runs. Waiting requests
    // form no queue: whichever wakes first and finds room goes.
    Permit acquire(bool exclusive);

    // For tests: the places held now.
    std::size_t active();

private:
    void release();

    std::function<unsigned()> capacity_;
    std::mutex lock_;
    std::condition_variable released_;
    std::size_t active_ = 0;
    bool exclusive_ = false;
};

}  // namespace varelune::vst3_chain
