#include "platform/release_apart.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace varelune::platform {

namespace {

// One thread for every release, started on first use, rather than one each: making a thread maps
// its stack, and a map waits for every free in progress, so twenty cut bodies each given a thread
// of its own held the serving thread as long as freeing them there had.
struct Releaser {
    std::mutex lock;
    std::condition_variable handed;
    std::vector<std::shared_ptr<const void>> queue;
};

void run(Releaser& releaser) {
    std::vector<std::shared_ptr<const void>> taken;
    for (;;) {
        {
            std::unique_lock held(releaser.lock);
            releaser.handed.wait(held, [&] { return !releaser.queue.empty(); });
            taken.swap(releaser.queue);
        }
        taken.clear();
    }
}

// Never destroyed: the thread waits on it until the process ends.
Releaser* start() {
    auto* releaser = new Releaser;
    try {
        std::thread([releaser] { run(*releaser); }).detach();
    } catch (const std::system_error&) {
        delete releaser;
        return nullptr;
    }
    return releaser;
}

}  // namespace

void release_apart(std::shared_ptr<const void> held) {
    static Releaser* const releaser = start();
    // Without its thread it goes here and now.
    if (releaser == nullptr) return;
    {
        const std::lock_guard guard(releaser->lock);
        releaser->queue.push_back(std::move(held));
    }
    releaser->handed.notify_one();
}

}  // namespace varelune::platform
