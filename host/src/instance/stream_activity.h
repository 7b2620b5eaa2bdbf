#pragma once

#include "instance/plugin_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varelune::host::instance {

// When a live stream last processed a block, so that a state capture can tell a playing stream
// from a stopped one. The client sends blocks only while its transport runs, so a stream counts as
// playing while its blocks keep coming. processed() and stream() are called with the owner's lock
// held, the lock that keeps a capture out of a processed block.
class StreamActivity {
public:
    // How long a stream may go without a block and still count as playing: the client's blocks of
    // 1024 frames come every 128 ms at 8 kHz, and a late one must not count as a stop.
    static constexpr std::chrono::milliseconds kQuiet{500};

    // After every processed block.
    void processed();
    // After the owner's lock is released: wakes a capture waiting for the block.
    void notify() { blockDone_.notify_all(); }
    Stream stream() const;
    // The host's state with every edit made so far, for an editor the user is done with; takes the
    // owner's lock itself. While the stream plays, the next block hands the waiting edits over (the
    // lock is released while waiting for it, and a stream that stops meanwhile is treated as
    // stopped); a stopped stream gets a block of silence (Host::capture).
    PluginState captureEdits(Host& host, std::mutex& lock);

private:
    Stream awaitNextBlock(std::unique_lock<std::mutex>& held);

    std::chrono::steady_clock::time_point last_{};
    std::uint64_t blocks_ = 0;
    std::condition_variable blockDone_;
};

}  // namespace varelune::host::instance
