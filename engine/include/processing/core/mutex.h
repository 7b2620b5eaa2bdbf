#pragma once
// The phone engine's stand-in for app/src/processing/core/mutex.h: the engine runs on one
// thread and its C++ library has no threads, so the lock does nothing.

#include <mutex>

namespace varelune::processing::core {

struct Mutex {
    void lock() {}
    void unlock() {}
    bool try_lock() { return true; }
};

}  // namespace varelune::processing::core
