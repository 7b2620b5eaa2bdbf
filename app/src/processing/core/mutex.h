#pragma once
// The lock around the little state that renders running on several threads share. A build without
// threads (the phone engine) names its own lock's header in VARELUNE_MUTEX_HEADER; the choice is
// made by the build, never by which include folder comes first.

// Both locks are taken through std::lock_guard.
#include <mutex>

#ifdef VARELUNE_MUTEX_HEADER
#include VARELUNE_MUTEX_HEADER
#else

namespace varelune::processing::core {

using Mutex = std::mutex;

}  // namespace varelune::processing::core
#endif
