#include "shell/runtime.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

namespace varelune::shell {

namespace {
// An idle blocking thread waits this long for new work before it ends.
constexpr auto IDLE_RETIRE = std::chrono::seconds(30);
}  // namespace

// Threads are detached and hold the shared part, so a pool destroyed while a job still runs
// (the process is exiting) never joins a thread that might wait forever.
struct BlockingPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t max_threads = 0;
    bool stopping = false;
};

namespace {
void worker(const std::shared_ptr<BlockingPool::Shared>& shared);
}

BlockingPool::BlockingPool(std::size_t max_threads) : shared_(std::make_shared<Shared>()) {
    shared_->max_threads = std::max<std::size_t>(1, max_threads);
}

BlockingPool::~BlockingPool() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

void BlockingPool::post(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
        shared_->wake.notify_one();
        return;
    }
    ++shared_->threads;
    lock.unlock();
    std::thread([shared = shared_] { worker(shared); }).detach();
}

namespace {
void worker(const std::shared_ptr<BlockingPool::Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->queue.empty()) {
            ++shared->idle;
            bool woke = shared->wake.wait_for(lock, IDLE_RETIRE,
                                              [&] { return shared->stopping || !shared->queue.empty(); });
            --shared->idle;
            if (!woke || (shared->stopping && shared->queue.empty())) break;
            continue;
        }
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        job();  // jobs catch their own exceptions (the router wraps every job)
        job = nullptr;
        lock.lock();
    }
    --shared->threads;
}
}  // namespace

namespace {
// One parallel call. Helpers hold it shared: one that starts after the call returned finds no
// piece left and never touches the caller's `piece`.
struct Batch {
    std::mutex mutex;
    std::condition_variable idle;
    const std::function<void(std::size_t)>* piece = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;
    std::size_t running = 0;
    std::exception_ptr failure;

    void work() {
        std::unique_lock lock(mutex);
        while (next < count) {
            const std::size_t k = next++;
            ++running;
            lock.unlock();
            std::exception_ptr error;
            try {
                (*piece)(k);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --running;
            if (error) {
                if (!failure) failure = error;
                next = count;  // start no further piece
            }
        }
        if (running == 0) idle.notify_all();
    }
};
}  // namespace

ComputePool::ComputePool(std::size_t threads)
    : threads_(std::max<std::size_t>(1, threads)), helpers_(std::max<std::size_t>(1, threads_ - 1)) {}

ComputePool::~ComputePool() {
    helpers_.stop();
    helpers_.join();
}

processing::core::Parallel ComputePool::parallel() {
    return [this](std::size_t count, const std::function<void(std::size_t)>& piece) {
        auto batch = std::make_shared<Batch>();
        batch->piece = &piece;
        batch->count = count;
        const std::size_t helpers = std::min(threads_, count) - (count > 0 ? 1 : 0);
        for (std::size_t i = 0; i < helpers; ++i) boost::asio::post(helpers_, [batch] { batch->work(); });
        batch->work();
        std::unique_lock lock(batch->mutex);
        batch->idle.wait(lock, [&] { return batch->running == 0; });
        if (batch->failure) std::rethrow_exception(batch->failure);
    };
}

Runtime::Runtime()
    : tasks_(std::max(2u, std::thread::hardware_concurrency())),
      compute_(std::max(1u, std::thread::hardware_concurrency())) {}

Runtime::~Runtime() {
    tasks_.stop();
    tasks_.join();
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(tasks_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

}  // namespace varelune::shell
