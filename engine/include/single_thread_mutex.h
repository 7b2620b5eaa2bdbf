#pragma once
// The phone engine's lock, named by its build in VARELUNE_MUTEX_HEADER (processing/core/mutex.h
// includes it): the engine runs on one thread and its C++ library has no threads, so the lock
// does nothing.

namespace varelune::processing::core {

struct Mutex {
    void lock() {}
    void unlock() {}
    bool try_lock() { return true; }
};

}  // namespace varelune::processing::core
