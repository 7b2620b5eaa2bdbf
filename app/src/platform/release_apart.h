#pragma once
// Letting go of something costly to free off the thread at hand: freeing a song's worth of memory,
// or a removed file's cached pages, took 0.1-0.2 s on a busy machine, and the thread that serves
// every connection, or a reply, need not wait for it.

#include <memory>

namespace varelune::platform {

// Hands `held` to the one thread that lets go of such things, in the order handed; returns at
// once. Here and now when that thread cannot be started.
void release_apart(std::shared_ptr<const void> held);

}  // namespace varelune::platform
