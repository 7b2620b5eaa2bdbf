/*
 * Cuts the controls around an audio span by index arithmetic on the fixed control grid.
 */
#include "processing/automation/slice.h"

#include <algorithm>
#include <cmath>

namespace varelune::processing::automation {

std::span<const Control> slice_around(std::span<const Control> automation, double start_seconds,
                                      double end_seconds, double guard_seconds) {
    const std::size_t n = automation.size();
    const auto from = std::min(
        static_cast<std::size_t>(std::floor(std::max(start_seconds - guard_seconds, 0.0) / CONTROL_SECONDS)), n);
    // The end never falls below from, so a span wholly past the automation gives an empty slice at
    // n.
    const auto to = std::max(
        from, std::min(static_cast<std::size_t>(std::ceil((end_seconds + guard_seconds) / CONTROL_SECONDS)) + 1, n));
    return automation.subspan(from, to - from);
}

}  // namespace varelune::processing::automation
