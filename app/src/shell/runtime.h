#pragma once
// The async runtime of the command tasks: a fixed task pool, one thread per core, and a separate
// blocking pool that grows a thread whenever every existing one is busy. Long jobs (an analysis,
// an open plug-in editor waiting for its window to close) sit on blocking threads, so they can
// never starve the tasks or each other. Idle blocking threads retire after a while. Work that
// splits into independent pieces (the sectioned render) runs on one compute pool sized to the
// cores, shared by every job, so parallel jobs never multiply the threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "commands/executor.h"
#include "processing/core/parallel.h"

namespace varelune::shell {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 512);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> job);
    std::size_t threads() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Runs the pieces of a parallel call on up to `threads` threads, the calling one included. The
// caller takes pieces itself and waits only for pieces that were started, never for a helper that
// has not begun: a call made from a compute thread (or from a busy pool) still finishes. An
// exception in a piece is rethrown on the calling thread once the running pieces have stopped;
// no further piece starts after it.
class ComputePool {
public:
    explicit ComputePool(std::size_t threads);
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    // Valid while the pool lives.
    processing::core::Parallel parallel();

private:
    std::size_t threads_;
    boost::asio::thread_pool helpers_;
};

class Runtime final : public commands::Executor {
public:
    Runtime();
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> job) override;
    processing::core::Parallel parallel() override { return compute_.parallel(); }
    BlockingPool& blocking() { return blocking_; }

private:
    boost::asio::thread_pool tasks_;
    BlockingPool blocking_;
    ComputePool compute_;
};

}  // namespace varelune::shell
