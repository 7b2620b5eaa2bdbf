/*
 * Counts processed blocks and records when the last one ran, so a capture can tell a playing
 * stream from a stopped one. When edits are pending while playing, it waits under the caller's
 * lock for one more block before capturing.
 */
#include "instance/stream_activity.h"

namespace varelune::host::instance {

void StreamActivity::processed() {
    last_ = std::chrono::steady_clock::now();
    ++blocks_;
}

Stream StreamActivity::stream() const {
    return blocks_ > 0 && std::chrono::steady_clock::now() - last_ < kQuiet ? Stream::Playing : Stream::Stopped;
}

PluginState StreamActivity::captureEdits(Host& host, std::mutex& lock) {
    // Values the controller changed on its own join the edits the next block hands over.
    host.updateController();
    std::unique_lock<std::mutex> held(lock);
    Stream now = stream();
    if (now == Stream::Playing && host.parametersPending()) now = awaitNextBlock(held);
    return host.capture(now);
}

Stream StreamActivity::awaitNextBlock(std::unique_lock<std::mutex>& held) {
    const std::uint64_t seen = blocks_;
    while (blocks_ == seen && stream() == Stream::Playing) blockDone_.wait_until(held, last_ + kQuiet);
    return stream();
}

}  // namespace varelune::host::instance
