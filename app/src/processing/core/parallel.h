#pragma once
// How processing code runs independent pieces without starting threads of its own.

#include <cstddef>
#include <functional>

namespace varelune::processing::core {

// Runs pieces 0..count-1, each exactly once, and returns when all are done. The pieces are
// independent; a runner may run them on several threads. Processing code never starts threads
// itself: the caller passes a runner, or none for one piece after the other.
using Parallel = std::function<void(std::size_t count, const std::function<void(std::size_t)>& piece)>;

}  // namespace varelune::processing::core
