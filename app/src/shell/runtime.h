#pragma once
// The async runtime of the command tasks: a fixed task pool, one thread per core, and a separate
// blocking pool that grows a thread whenever every existing one is busy. Long jobs (an analysis,
// an open plug-in editor waiting for its window to close) sit on blocking threads, so they can
// never starve the tasks or each other. Idle blocking threads retire after a while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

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

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> job);
    BlockingPool& blocking() { return blocking_; }

private:
    boost::asio::thread_pool tasks_;
    BlockingPool blocking_;
};

}  // namespace varelune::shell
