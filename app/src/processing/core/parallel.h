#pragma once
// How processing code runs independent pieces without starting threads of its own.

#include <cstddef>
#include <functional>

namespace varelune::processing::core {

// Runs pieces 0..count-1, each exactly once, and returns when all are done. The pieces are
// independent; a runner may run them on several threads. Processing code never starts threads
// itself: the caller passes a runner, or none for one piece after the other.
using Parallel = std::function<void(std::size_t count, const std::function<void(std::size_t)>& piece)>;

// Runs pieces 0..count-1 on the runner, or one after the other without one (or for one piece,
// which a runner would only hand to another thread).
inline void run_pieces(const Parallel& parallel, std::size_t count, const std::function<void(std::size_t)>& piece) {
    if (parallel && count > 1) {
        parallel(count, piece);
    } else {
        for (std::size_t n = 0; n < count; ++n) piece(n);
    }
}

}  // namespace varelune::processing::core
