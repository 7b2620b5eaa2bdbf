#pragma once
// The lock around the little state that renders running on several threads share. The phone
// engine's C++ library is built without threads: its build puts engine/include first on the
// include path, where this header's twin holds a lock that does nothing.

#include <mutex>

namespace varelune::processing::core {

using Mutex = std::mutex;

}  // namespace varelune::processing::core
